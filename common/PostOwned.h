// Worker threads hand heap payloads to a window by posting them: the payload
// passes to the window only when the post succeeds, and stays with its owner
// (who frees it) when the post fails.
#pragma once

#include <windows.h>

#include <memory>

namespace vantrel {

template <typename Payload>
bool PostOwned(HWND window, UINT message, std::unique_ptr<Payload> payload) {
    if (!PostMessageW(window, message, 0, reinterpret_cast<LPARAM>(payload.get())))
        return false;
    payload.release();
    return true;
}

}  // namespace vantrel
