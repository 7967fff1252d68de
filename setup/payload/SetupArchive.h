// The setup archive at the end of the installer's own file: mapped read-only
// once per process and kept mapped, because the packed main program is
// unpacked straight from the view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ReadOnlyMapping.h"
#include "common/UniqueHandle.h"
#include "setup/payload/ArchiveFormat.h"

namespace vantrel {

struct SetupArchive {
    UniqueFile file;
    ReadOnlyMapping mapped;
    std::vector<ArchiveEntry> entries;

    const std::uint8_t* Base() const { return mapped.Data(); }
};

// Opens, maps and validates any file laid out as an installer with an archive.
SetupArchive OpenSetupArchive(const std::wstring& path);

// The running installer's archive, opened on first use; a failed opening is
// tried again from the start by the next call.
const SetupArchive& TheSetupArchive();

struct PackedEntryView {
    const std::uint8_t* data;
    std::uint64_t size;
};
// The bytes of the archive entry with the identifier (always 301).
PackedEntryView FindPackedEntry(const SetupArchive& archive, std::uint32_t resourceId);

// Restores the packed main program: exactly its unpacked size, or a sentence.
std::vector<std::uint8_t> UnpackApplication(const std::uint8_t* packed, std::uint64_t length);

}  // namespace vantrel
