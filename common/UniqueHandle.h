// One owner for every platform handle: a move-only holder parameterised by how
// the handle is closed and which value means "none". Closing keeps the
// thread's last-error value, so a failure path can close and then report.
#pragma once

#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>
#include <oleauto.h>
#include <winhttp.h>

#include <utility>

namespace vantrel {

template <typename Traits>
class UniqueHandle {
  public:
    using Type = typename Traits::Type;

    UniqueHandle() = default;
    explicit UniqueHandle(Type value) : value_(value) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Type get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::Empty(); }
    Type release() { return std::exchange(value_, Traits::Empty()); }
    void reset(Type value = Traits::Empty()) {
        Type old = std::exchange(value_, value);
        if (old != Traits::Empty()) {
            const DWORD lastError = GetLastError();
            Traits::Close(old);
            SetLastError(lastError);
        }
    }
    // For calls that return a handle through an out parameter.
    Type* put() {
        reset();
        return &value_;
    }

  private:
    Type value_ = Traits::Empty();
};

struct FileTraits {
    using Type = HANDLE;
    static Type Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(Type h) { CloseHandle(h); }
};
struct KernelTraits {  // processes, threads, mappings: null means none
    using Type = HANDLE;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { CloseHandle(h); }
};
struct ViewTraits {
    using Type = const void*;
    static Type Empty() { return nullptr; }
    static void Close(Type p) { UnmapViewOfFile(p); }
};
struct ModuleTraits {  // a library loaded at run time
    using Type = HMODULE;
    static Type Empty() { return nullptr; }
    static void Close(Type m) { FreeLibrary(m); }
};
struct FindTraits {
    using Type = HANDLE;
    static Type Empty() { return INVALID_HANDLE_VALUE; }
    static void Close(Type h) { FindClose(h); }
};
struct RegKeyTraits {
    using Type = HKEY;
    static Type Empty() { return nullptr; }
    static void Close(Type k) { RegCloseKey(k); }
};
struct InternetTraits {
    using Type = HINTERNET;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { WinHttpCloseHandle(h); }
};
struct AlgorithmTraits {
    using Type = BCRYPT_ALG_HANDLE;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { BCryptCloseAlgorithmProvider(h, 0); }
};
struct HashTraits {
    using Type = BCRYPT_HASH_HANDLE;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { BCryptDestroyHash(h); }
};
struct KeyTraits {
    using Type = BCRYPT_KEY_HANDLE;
    static Type Empty() { return nullptr; }
    static void Close(Type h) { BCryptDestroyKey(h); }
};
struct CoTaskStringTraits {
    using Type = wchar_t*;
    static Type Empty() { return nullptr; }
    static void Close(Type p) { CoTaskMemFree(p); }
};
struct BstrTraits {
    using Type = BSTR;
    static Type Empty() { return nullptr; }
    static void Close(Type s) { SysFreeString(s); }
};
template <typename Pointer>  // memory the system allocated with LocalAlloc
struct LocalMemoryTraits {
    using Type = Pointer;
    static Type Empty() { return nullptr; }
    static void Close(Type p) { LocalFree(p); }
};
struct FontTraits {
    using Type = HFONT;
    static Type Empty() { return nullptr; }
    static void Close(Type f) { DeleteObject(f); }
};
template <typename Interface>  // one reference of a COM object
struct ComTraits {
    using Type = Interface*;
    static Type Empty() { return nullptr; }
    static void Close(Type p) { p->Release(); }
};

using UniqueFile = UniqueHandle<FileTraits>;
using UniqueKernelHandle = UniqueHandle<KernelTraits>;
using UniqueView = UniqueHandle<ViewTraits>;
using UniqueModule = UniqueHandle<ModuleTraits>;
using UniqueFind = UniqueHandle<FindTraits>;
using UniqueRegKey = UniqueHandle<RegKeyTraits>;
using UniqueInternet = UniqueHandle<InternetTraits>;
using UniqueAlgorithm = UniqueHandle<AlgorithmTraits>;
using UniqueHash = UniqueHandle<HashTraits>;
using UniqueKey = UniqueHandle<KeyTraits>;
using UniqueCoTaskString = UniqueHandle<CoTaskStringTraits>;
using UniqueArgv = UniqueHandle<LocalMemoryTraits<wchar_t**>>;
using UniqueLocalString = UniqueHandle<LocalMemoryTraits<wchar_t*>>;
using UniqueFont = UniqueHandle<FontTraits>;
using UniqueBstr = UniqueHandle<BstrTraits>;

// A COM interface pointer with one reference of its own, used like the
// interface it holds.
template <typename Interface>
class ComPtr : public UniqueHandle<ComTraits<Interface>> {
  public:
    using UniqueHandle<ComTraits<Interface>>::UniqueHandle;
    Interface* operator->() const { return this->get(); }
    // For CoCreateInstance and QueryInterface.
    void** put() { return reinterpret_cast<void**>(UniqueHandle<ComTraits<Interface>>::put()); }
};

// A VARIANT that frees what it holds (a BSTR, an interface) when it goes.
class UniqueVariant {
  public:
    UniqueVariant() { VariantInit(&value_); }
    UniqueVariant(const UniqueVariant&) = delete;
    UniqueVariant& operator=(const UniqueVariant&) = delete;
    ~UniqueVariant() { VariantClear(&value_); }

    // The value itself, for calls that take a VARIANT by value and copy
    // nothing: ownership stays here.
    const VARIANT& get() const { return value_; }
    VARIANT* put() {
        VariantClear(&value_);
        return &value_;
    }

  private:
    VARIANT value_;
};

}  // namespace vantrel
