// COM for the calling thread, single-threaded apartment, for the lifetime of
// the object: what the folder dialog, shell links and the desktop's shell
// objects need. A failed start is remembered, so nothing is undone that was
// never done.
#pragma once

#include <objbase.h>

namespace vantrel {

class ComApartment {
  public:
    ComApartment() : started_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComApartment() {
        if (started_)
            CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    bool Started() const { return started_; }

  private:
    bool started_;
};

}  // namespace vantrel
