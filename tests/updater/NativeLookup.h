// How a test program stands between the engine and the native file calls it
// looks up at their first use: a GetProcAddress hook hands out a replacement
// for each call named here and keeps the system's own for the replacement to
// call.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace updatertest {

struct NativeSubstitute {
    std::string_view name;  // "NtCreateFile", say
    void* replacement;
    void** original;  // receives what the system gave
};

// What a GetProcAddress hook returns for `name`, given what the system found.
inline FARPROC SubstituteLookup(LPCSTR name, FARPROC found,
                                std::span<const NativeSubstitute> substitutes) {
    // An ordinal is no name.
    if (found == nullptr || reinterpret_cast<std::uintptr_t>(name) <= 0xFFFF)
        return found;
    for (const NativeSubstitute& substitute : substitutes) {
        if (substitute.name == name) {
            *substitute.original = reinterpret_cast<void*>(found);
            return reinterpret_cast<FARPROC>(substitute.replacement);
        }
    }
    return found;
}

}  // namespace updatertest
