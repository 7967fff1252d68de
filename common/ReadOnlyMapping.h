// The whole of an open file mapped read-only. The mapping holds no file
// handle of its own: its owner keeps the file open, with writers shut out,
// for as long as the bytes are in use, so a check made of them holds.
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/UniqueHandle.h"

namespace vantrel {

struct ReadOnlyMapping {
    UniqueKernelHandle mapping;
    UniqueView view;

    const std::uint8_t* Data() const { return static_cast<const std::uint8_t*>(view.get()); }
};

// What each caller says when the mapping object, or then its view, cannot be
// made; they may be one sentence.
struct MappingFailures {
    const char* cannotMap;
    const char* cannotView;
};

// Maps everything the file holds; an empty file cannot be mapped.
ReadOnlyMapping MapReadOnly(HANDLE file, const MappingFailures& failures);

}  // namespace vantrel
