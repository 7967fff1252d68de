#include "tests/support/ImportHook.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace vantreltest {

namespace {

void Patch(void** slot, void* value) {
    DWORD protection = 0;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

}  // namespace

ImportHook::ImportHook(const wchar_t* module, const char* function, void* replacement)
    : original_(reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(module), function))) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // Forwarded exports resolve to the same address for the loader and for
    // GetProcAddress, so matching by address finds the slot whatever DLL name
    // the import was made through.
    for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name; ++library)
        for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
             slot->u1.Function; ++slot)
            if (reinterpret_cast<void*>(slot->u1.Function) == original_)
                slots_.push_back(reinterpret_cast<void**>(&slot->u1.Function));
    if (!original_ || slots_.empty())
        throw std::runtime_error(std::string("no import slot for ") + function);
    for (void** slot : slots_)
        Patch(slot, replacement);
}

ImportHook::~ImportHook() {
    for (void** slot : slots_)
        Patch(slot, original_);
}

namespace {

std::atomic<UINT> refusedMessage{0};
std::atomic<bool> postRefused{false};
decltype(&PostMessageW) originalPost = nullptr;

BOOL WINAPI RefuseFirstPost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == refusedMessage.load() && !postRefused.exchange(true)) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    return originalPost(window, message, wParam, lParam);
}

}  // namespace

// Everything the replacement reads is set before the hook exists.
RefusedPost::RefusedPost(UINT message) {
    refusedMessage = message;
    postRefused = false;
    originalPost = reinterpret_cast<decltype(&PostMessageW)>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"user32.dll"), "PostMessageW")));
    hook_.emplace(L"user32.dll", "PostMessageW", reinterpret_cast<void*>(&RefuseFirstPost));
}

RefusedPost::~RefusedPost() {
    refusedMessage = 0;
}

bool RefusedPost::Refused() const {
    return postRefused.load();
}

}  // namespace vantreltest
