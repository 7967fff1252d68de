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

// The window's side: the payload of a received message, owned again.
template <typename Payload>
std::unique_ptr<Payload> TakePosted(LPARAM lParam) {
    return std::unique_ptr<Payload>(reinterpret_cast<Payload*>(lParam));
}

}  // namespace vantrel
