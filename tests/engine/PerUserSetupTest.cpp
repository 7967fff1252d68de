// The per-user steps of an installation against this run's Wine prefix:
// saved-data migration, shortcuts and the installed-app registration.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "BuildSettings.h"
#include "common/ComApartment.h"
#include "common/Error.h"
#include "common/InstallFolder.h"
#include "common/Registration.h"
#include "common/Shortcuts.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "setup/engine/InstallSequence.h"
#include "setup/engine/UserData.h"
#include "tests/support/ImportHook.h"
#include "tests/support/TestSupport.h"

using namespace vantrel;
using vantreltest::TempFolder;

namespace {

struct RegistryValue {
    DWORD type = 0;
    std::vector<BYTE> data;
};

// An empty optional means the key or the value is missing, which the tests must tell apart from a
// value that exists but holds no data.
std::optional<RegistryValue> ReadValue(const wchar_t* name) {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kRegistrationKey, 0, KEY_QUERY_VALUE, key.put()) !=
        ERROR_SUCCESS)
        return std::nullopt;
    RegistryValue value;
    DWORD size = 0;
    // Without a buffer this call only reports the type and the size in bytes; the second call
    // fills the buffer once it has that size.
    if (RegQueryValueExW(key.get(), name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.data.resize(size);
    RegQueryValueExW(key.get(), name, nullptr, &value.type, value.data.data(), &size);
    return value;
}

// A REG_SZ as stored: the text and its terminating NUL, nothing more.
std::vector<BYTE> StoredString(const std::wstring& text) {
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
}

// Needs COM initialised on the calling thread, which the fixture's com_ member sees to. If any
// step fails, the target stays empty and the comparison with the expected path fails.
std::wstring ShortcutTarget(const std::wstring& shortcut) {
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    wchar_t target[MAX_PATH] = {};
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   link.put())) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, file.put())) &&
        SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ)))
        link->GetPath(target, MAX_PATH, nullptr, 0);
    return target;
}

// ASSERT_EQ returns from the function it stands in, so this has to return void, and a failure here
// ends Register but not the test that called it.
void Register(const std::wstring& location) {
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRegistrationKey, 0, nullptr, 0, KEY_WRITE,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and counts the terminating NUL, as REG_SZ data requires.
    RegSetValueExW(key.get(), kInstallLocationValue, 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(location.c_str()),
                   static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t)));
}

// CreateDirectoryW makes one level only, so the parent must exist. The marker file is what lets
// setup accept a registered folder as a previous installation; the chart's text shows later which
// folder the saved data came from.
void MakeInstallation(const std::wstring& folder) {
    CreateDirectoryW(folder.c_str(), nullptr);
    vantreltest::WriteBytes(folder + L"\\Vantrel Tessivo.exe", "MZ");
    vantreltest::WriteBytes(folder + L"\\size-chart.csv", "size\r\nM\r\n");
    vantreltest::WriteBytes(folder + L"\\vantrel-install.marker", std::string(kInstallationMarker));
}

// Every test works on the real per-user state of the account it runs under: the registration key,
// both shortcuts and the saved-data folder. That state is wiped before and after each test, so
// these tests cannot run in parallel with one another under one account.
class PerUserSetup : public ::testing::Test {
  protected:
    // Declared first, so COM is initialised before the other members are built and released after
    // they are destroyed; SetUp, the test body and TearDown all run in between.
    const ComApartment com_;
    void SetUp() override {
        // A run that ended before TearDown leaves its registration and data behind, and these
        // would turn a first installation into an upgrade.
        Clear();
        data_ = UserDataFolder();
        folder_ = temp_ / L"Vantrel";
        MakeInstallation(folder_);
    }
    void TearDown() override { Clear(); }
    // Results are ignored because any of these items may be absent. RegDeleteTreeW removes the key
    // itself along with everything below it.
    static void Clear() {
        RegDeleteTreeW(HKEY_CURRENT_USER, kRegistrationKey);
        DeleteFileW(ShortcutPath(false).c_str());
        DeleteFileW(ShortcutPath(true).c_str());
        vantreltest::RemoveTree(UserDataFolder());
    }
    // The name is appended to the data folder, so it may also be a relative path such as
    // cutting-templates\b.svg.
    std::string Data(const wchar_t* name) const {
        return vantreltest::ReadBytes(data_ + L"\\" + name);
    }
    bool InData(const wchar_t* name) const { return vantreltest::Exists(data_ + L"\\" + name); }

    TempFolder temp_;
    std::wstring data_;
    std::wstring folder_;
};

}  // namespace

// Passing true asks for the second shortcut as well; the migration test passes false and expects
// that one to be absent.
TEST_F(PerUserSetup, FirstInstallationOfAUser) {
    CompletePerUserSetup(folder_, true);

    const std::wstring program = folder_ + L"\\Vantrel Tessivo.exe";
    const std::pair<const wchar_t*, std::wstring> strings[] = {
        {L"DisplayName", L"Vantrel Tessivo Server (ID/password)"},
        {L"DisplayVersion", L"7.80"},
        {L"Publisher", L"Vantrel"},
        {L"InstallLocation", folder_},
        {L"DisplayIcon", program},
        {L"UninstallString", L"\"" + folder_ + L"\\VantrelUninstall.exe\""},
        {L"HelpLink", settings::kHelpLink},
    };
    for (const auto& [name, text] : strings) {
        const auto value = ReadValue(name);
        // Must stop the test here, since the lines below dereference the optional.
        ASSERT_TRUE(value) << WideToUtf8(name);
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ)) << WideToUtf8(name);
        EXPECT_EQ(value->data, StoredString(text)) << WideToUtf8(name);
    }
    for (const wchar_t* name : {L"NoModify", L"NoRepair"}) {
        const auto value = ReadValue(name);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, static_cast<DWORD>(REG_DWORD));
        // The DWORD 1 as stored in little-endian order; comparing the whole vector also checks
        // that exactly four bytes were written.
        EXPECT_EQ(value->data, (std::vector<BYTE>{1, 0, 0, 0}));
    }

    EXPECT_EQ(ShortcutTarget(ShortcutPath(false)), program);
    EXPECT_EQ(ShortcutTarget(ShortcutPath(true)), program);

    // Nobody was registered before: the data comes from the new folder itself.
    EXPECT_EQ(Data(L"size-chart.csv"), "size\r\nM\r\n");
    EXPECT_EQ(Data(L"data-migration-v650.txt"), "Vantrel per-user data v6.50\r\n");
    // 27 characters plus CR and LF.
    EXPECT_EQ(Data(L"data-migration-v650.txt").size(), 29u);
    // The note names a previous folder, and here there was none.
    EXPECT_FALSE(InData(L"legacy-data-root.txt"));
}

TEST_F(PerUserSetup, SavedDataMigratesOnceFromTheRegisteredFolder) {
    const std::wstring old = temp_ / L"Old Vantrel";
    MakeInstallation(old);
    // Replaces the chart MakeInstallation wrote, so that data from the old folder differs from
    // data from the new one.
    vantreltest::WriteBytes(old + L"\\size-chart.csv", "old chart");
    vantreltest::WriteBytes(old + L"\\selected-size-chart.txt", "kids");
    vantreltest::WriteBytes(old + L"\\latest-batch.csv", "batch");
    CreateDirectoryW((old + L"\\cutting-templates").c_str(), nullptr);
    CreateDirectoryW((old + L"\\cutting-templates\\front").c_str(), nullptr);
    vantreltest::WriteBytes(old + L"\\cutting-templates\\front\\a.svg", "a");
    vantreltest::WriteBytes(old + L"\\cutting-templates\\b.svg", "b");
    CreateDirectoryW((old + L"\\cutting-profiles").c_str(), nullptr);
    vantreltest::WriteBytes(old + L"\\cutting-profiles\\one.txt", "1");
    vantreltest::WriteBytes(old + L"\\cutting-profiles\\two.txt", "2");
    // A saved item that is a link is neither followed nor copied.
    CreateDirectoryW((temp_ / L"elsewhere").c_str(), nullptr);
    vantreltest::WriteBytes(temp_ / L"elsewhere\\secret.csv", "secret");
    vantreltest::MakeFolderLink(old + L"\\size-charts", temp_ / L"elsewhere");
    Register(old);

    // The user already has part of one saved folder: existing data wins whole.
    CreateDirectoryW(data_.substr(0, data_.rfind(L'\\')).c_str(), nullptr);
    CreateDirectoryW(data_.c_str(), nullptr);
    CreateDirectoryW((data_ + L"\\cutting-profiles").c_str(), nullptr);
    vantreltest::WriteBytes(data_ + L"\\cutting-profiles\\one.txt", "mine");

    CompletePerUserSetup(folder_, false);

    EXPECT_EQ(Data(L"size-chart.csv"), "old chart");
    EXPECT_EQ(Data(L"selected-size-chart.txt"), "kids");
    EXPECT_EQ(Data(L"cutting-templates\\front\\a.svg"), "a");
    EXPECT_EQ(Data(L"cutting-templates\\b.svg"), "b");
    EXPECT_EQ(Data(L"cutting-profiles\\one.txt"), "mine");
    // Its absence shows that the existing folder was kept whole: copying just the missing files
    // would have kept "mine" and still added this one.
    EXPECT_FALSE(InData(L"cutting-profiles\\two.txt"));
    EXPECT_FALSE(InData(L"size-charts"));
    // The note is the old folder's path in UTF-8, with no line end after it.
    EXPECT_EQ(Data(L"legacy-data-root.txt"), WideToUtf8(old));
    EXPECT_EQ(Data(L"data-migration-v650.txt").size(), 29u);
    EXPECT_FALSE(vantreltest::Exists(ShortcutPath(true)));

    // The marker makes the migration a one-time event; a deleted chart still
    // comes back, and the note is never rewritten.
    vantreltest::WriteBytes(old + L"\\sizing-mode.txt", "newer");
    DeleteFileW((data_ + L"\\size-chart.csv").c_str());
    vantreltest::WriteBytes(data_ + L"\\legacy-data-root.txt", "kept");
    // The first setup registered the new folder as the install location. Without this line the
    // chart would come back from there, with the text "size\r\nM\r\n" instead of "old chart".
    Register(old);
    CompletePerUserSetup(folder_, false);
    EXPECT_FALSE(InData(L"sizing-mode.txt"));
    EXPECT_EQ(Data(L"size-chart.csv"), "old chart");
    EXPECT_EQ(Data(L"legacy-data-root.txt"), "kept");
}

// A marker file exists in the registered folder, but its text is written out here rather than
// taken from kInstallationMarker. Setup has to look at the content, and it then falls back to the
// chart in the new folder.
TEST_F(PerUserSetup, RegisteredFolderWithoutMarkerIsNotThePreviousFolder) {
    const std::wstring other = temp_ / L"Other";
    CreateDirectoryW(other.c_str(), nullptr);
    vantreltest::WriteBytes(other + L"\\size-chart.csv", "other chart");
    vantreltest::WriteBytes(other + L"\\vantrel-install.marker",
                            "Vantrel server ID installation v1\r\n");
    Register(other);
    CompletePerUserSetup(folder_, false);
    EXPECT_EQ(Data(L"size-chart.csv"), "size\r\nM\r\n");
}

namespace {

// The replacement is a plain function with the API's signature and can capture nothing, so it
// reaches the hook through this pointer. It must be set before anything writes a registry value
// through the hook.
vantreltest::ImportHook* g_registryHook = nullptr;

LSTATUS WINAPI FailingDisplayIcon(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                                  const BYTE* data, DWORD size) {
    // A null name stands for the key's default value, and building a wstring from it would be
    // undefined behaviour.
    if (name && std::wstring(name) == L"DisplayIcon")
        return ERROR_ACCESS_DENIED;
    return g_registryHook->Original<decltype(&RegSetValueExW)>()(key, name, reserved, type, data,
                                                                 size);
}

}  // namespace

TEST_F(PerUserSetup, RegistrationStopsAtTheFirstFailedValue) {
    vantreltest::ImportHook hook(L"advapi32.dll", "RegSetValueExW",
                                 reinterpret_cast<void*>(&FailingDisplayIcon));
    g_registryHook = &hook;
    // Stays empty if nothing is thrown, so the comparison with the message below fails in that
    // case too.
    std::string failure;
    try {
        CompletePerUserSetup(folder_, false);
    } catch (const Error& error) {
        failure = error.what();
    }
    // Nothing after this point in the test writes a value: ReadValue only queries, so the
    // replacement is not entered with a null pointer.
    g_registryHook = nullptr;
    EXPECT_EQ(failure, "Could not finish installed-app registration.");
    EXPECT_TRUE(ReadValue(L"InstallLocation"));
    for (const wchar_t* name : {L"DisplayIcon", L"UninstallString", L"HelpLink"})
        EXPECT_FALSE(ReadValue(name)) << WideToUtf8(name);
    // The failure cuts off the strings from DisplayIcon onwards, but the two DWORD flags are
    // expected to be there all the same.
    EXPECT_TRUE(ReadValue(L"NoModify"));
    EXPECT_TRUE(ReadValue(L"NoRepair"));
}
