// The desktop shell's part in "Open software": how the desktop window is asked
// for, and that a broken chain fails and gives back what the shell handed over.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "common/DesktopLaunch.h"

using namespace vantrel;

namespace {

// A dispatch interface that no script can call: the stand-ins below are
// called through their interfaces' own methods only.
template <typename Interface>
class NoAutomation : public Interface {
  public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }
};

// A dispatch object that offers no interface beyond IUnknown and IDispatch
// and counts its references, so that a test sees it released.
class BareDispatch : public NoAutomation<IDispatch> {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        *object = nullptr;
        if (id != IID_IUnknown && id != IID_IDispatch)
            return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    ULONG references = 1;  // the test's own
};

// Records how the desktop window is asked for, and answers with `found`.
class RecordingShellWindows : public NoAutomation<IShellWindows> {
  public:
    struct FindCall {
        VARTYPE locationType = VT_NULL;
        LONG location = -1;
        VARTYPE rootType = VT_NULL;
        int windowClass = -1;
        int options = -1;
    };

    RecordingShellWindows(HRESULT answer, IDispatch* found) : answer_(answer), found_(found) {}

    HRESULT STDMETHODCALLTYPE FindWindowSW(VARIANT* location, VARIANT* root, int windowClass,
                                           LONG* window, int options, IDispatch** object) override {
        calls.push_back({V_VT(location), V_VT(location) == VT_I4 ? V_I4(location) : -1, V_VT(root),
                         windowClass, options});
        *window = 0;
        *object = found_;
        if (found_)
            found_->AddRef();
        return answer_;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE get_Count(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Item(VARIANT, IDispatch**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Register(IDispatch*, LONG, int, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterPending(LONG, VARIANT*, VARIANT*, int, LONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Revoke(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnNavigate(LONG, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnActivated(LONG, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnCreated(LONG, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessAttachDetach(VARIANT_BOOL) override { return E_NOTIMPL; }

    std::vector<FindCall> calls;

  private:
    HRESULT answer_;
    IDispatch* found_;
};

TEST(OpenSoftware, AsksForTheDesktopWindowByItsLocationAndFailsWhenItsChainBreaks) {
    BareDispatch desktop;
    const struct {
        const char* name;
        HRESULT answer;
        IDispatch* found;
    } cases[] = {
        {"no desktop window", S_FALSE, nullptr},
        {"a desktop without a browser behind it", S_OK, &desktop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingShellWindows windows(c.answer, c.found);
        EXPECT_FALSE(
            OpenThroughShellWindows(windows, L"C:\\Apps\\Vantrel Tessivo.exe", L"C:\\Apps"));
        ASSERT_EQ(windows.calls.size(), 1u);
        const RecordingShellWindows::FindCall& call = windows.calls[0];
        EXPECT_EQ(call.locationType, VT_I4);
        EXPECT_EQ(call.location, CSIDL_DESKTOP);
        EXPECT_EQ(call.rootType, VT_EMPTY);
        EXPECT_EQ(call.windowClass, SWC_DESKTOP);
        EXPECT_EQ(call.options, SWFO_NEEDDISPATCH);
        // Whatever the shell handed over has been given back.
        EXPECT_EQ(desktop.references, 1u);
    }
}

}  // namespace
