// COM for the calling thread, as a single-threaded apartment, for as long as
// the object lives. Shell links, shell items and the folder dialog need it.
#pragma once

#include <objbase.h>

namespace vantrel {

class ComApartment {
  public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    // Only a successful initialisation (S_FALSE included: COM was already
    // there) is paired with an uninitialisation.
    ~ComApartment() {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    bool Initialised() const { return SUCCEEDED(result_); }

  private:
    HRESULT result_;
};

}  // namespace vantrel
