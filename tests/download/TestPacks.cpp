#include "tests/download/TestPacks.h"

#include <array>
#include <stdexcept>

#include "common/Digest.h"
#include "common/Error.h"
#include "common/Text.h"
#include "tests/support/TestSupport.h"

namespace vantreltest {

namespace {

struct PackSet {
    std::array<std::string, 6> bytes;
    std::array<std::string, 6> digests;
    std::array<vantrel::PhotoPackEntry, 6> entries;
};

std::string PseudoRandomBytes(std::uint64_t seed, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

const PackSet& Packs() {
    static const PackSet packs = [] {
        constexpr std::array<const wchar_t*, 6> names = {
            L"vantrel-photo-230.dll", L"vantrel-photo-240.dll", L"vantrel-photo-250.dll",
            L"vantrel-photo-260.dll", L"vantrel-photo-270.dll", L"vantrel-photo-280.dll",
        };
        constexpr std::array<std::size_t, 6> sizes = {307207, 1048699, 3145723,
                                                      655360, 2621441, 102403};
        PackSet set;
        for (std::size_t i = 0; i < set.entries.size(); ++i) {
            const auto id = static_cast<std::uint32_t>(373 + i);
            set.bytes[i] = PseudoRandomBytes(id, sizes[i]);
            set.digests[i] = vantrel::Sha256Hex(set.bytes[i].data(), set.bytes[i].size(),
                                                vantrel::kInstallerDigest);
            set.entries[i] = {id, names[i], sizes[i], set.digests[i]};
        }
        return set;
    }();
    return packs;
}

std::size_t IndexOf(std::uint32_t resourceId) {
    if (resourceId < 373 || resourceId > 378)
        throw std::out_of_range("no test pack " + std::to_string(resourceId));
    return resourceId - 373;
}

std::wstring StateFolder() {
    std::wstring folder = vantrel::Utf8ToWide(VANTREL_UPDATE_SERVER_STATE, vantrel::kInstallerText);
    for (wchar_t& c : folder)
        if (c == L'/')
            c = L'\\';
    return folder;
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

}  // namespace

std::span<const vantrel::PhotoPackEntry> PackTable() {
    return Packs().entries;
}

const vantrel::PhotoPackEntry& Pack(std::uint32_t resourceId) {
    return Packs().entries[IndexOf(resourceId)];
}

const std::string& PackBytes(std::uint32_t resourceId) {
    return Packs().bytes[IndexOf(resourceId)];
}

namespace server {

void Reset() {
    const std::wstring state = StateFolder();
    WriteBytes(state + L"\\script.jsonl", "");
    WriteBytes(state + L"\\requests.log", "");
    for (const vantrel::PhotoPackEntry& entry : Packs().entries) {
        const std::wstring object =
            state + L"\\root\\objects\\" +
            vantrel::Utf8ToWide(entry.expectedDigest, vantrel::kInstallerText);
        if (!Exists(object))
            WriteBytes(object, PackBytes(entry.resourceId));
    }
}

void Script(const std::vector<std::string>& answers) {
    std::string lines;
    for (const std::string& answer : answers)
        lines += answer + "\n";
    WriteBytes(StateFolder() + L"\\script.jsonl", lines);
}

std::vector<Request> Requests() {
    std::vector<Request> requests;
    const std::string log = ReadBytes(StateFolder() + L"\\requests.log");
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        const std::vector<std::string> fields = SplitFields(log.substr(start, end - start));
        if (fields.size() != 5)
            throw std::runtime_error("unexpected request log line");
        requests.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
        start = end + 1;
    }
    return requests;
}

}  // namespace server

}  // namespace vantreltest
