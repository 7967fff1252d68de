#include "tests/support/TestSupport.h"

#include <bcrypt.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "common/CommandLine.h"
#include "common/Digest.h"
#include "common/Error.h"
#include "common/Hex.h"
#include "common/Paths.h"
#include "common/Process.h"
#include "common/Text.h"
#include "common/UniqueHandle.h"
#include "setup/InstallerMessages.h"

namespace vantreltest {

using vantrel::UniqueFile;
using vantrel::UniqueKernelHandle;

namespace {

std::runtime_error Failure(const std::string& what) {
    return std::runtime_error(what);
}

constexpr vantrel::DigestMessages kTestDigest{"A test cannot open the SHA-256 provider.",
                                              "A test cannot hash its bytes."};

}  // namespace

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

TempFolder::TempFolder() {
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0)
        throw Failure("GetTempPathW failed");
    std::wstring base(temp, length);
    if (base.back() == L'\\')
        base.pop_back();
    path_ = base + L"\\vantrel-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++);
    if (!CreateDirectoryW(path_.c_str(), nullptr))
        throw Failure("cannot create the test folder");
}

TempFolder::~TempFolder() {
    RemoveTree(path_);
}

void RemoveTree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileW(path.c_str());
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A folder link: remove the link itself, never what it points to.
        if (!RemoveDirectoryW(path.c_str()))
            RunHostShell("rm -f " + ShellQuote(HostPath(path)));
        return;
    }
    WIN32_FIND_DATAW entry;
    vantrel::UniqueFind find(FindFirstFileW((path + L"\\*").c_str(), &entry));
    if (find) {
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..")
                RemoveTree(path + L"\\" + name);
        } while (FindNextFileW(find.get(), &entry));
    }
    find.reset();
    RemoveDirectoryW(path.c_str());
}

std::vector<std::wstring> FolderEntries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    vantrel::UniqueFind find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!find)
        return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find.get(), &entry));
    std::sort(names.begin(), names.end());
    return names;
}

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const vantrel::Error& error) {
        return error.what();
    }
    return "";
}

void WriteBytes(const std::wstring& path, std::string_view bytes) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw Failure("cannot create " + vantrel::WideToUtf8(path));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size())
        throw Failure("cannot write " + vantrel::WideToUtf8(path));
}

std::string ReadBytes(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw Failure("cannot open " + vantrel::WideToUtf8(path));
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    return bytes;
}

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

std::string DigestOf(std::string_view bytes) {
    return DigestOf(bytes.data(), bytes.size());
}

std::string DigestOf(const void* data, std::size_t size) {
    return vantrel::Sha256Hex(data, size, kTestDigest);
}

FileIdentity IdentityOf(const std::wstring& path) {
    const UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info))
        return {};
    const auto join = [](DWORD high, DWORD low) { return ULONGLONG{high} << 32 | low; };
    return {info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
            join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)};
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string HostPath(const std::wstring& windowsPath) {
    using Convert = char*(CDECL*)(const wchar_t*);
    const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert)
        throw Failure("not running under Wine");
    char* unixPath = convert(windowsPath.c_str());
    if (!unixPath)
        throw Failure("no host path for " + vantrel::WideToUtf8(windowsPath));
    std::string result(unixPath);
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

int RunHostShell(const std::string& command) {
    // Wine starts host programs but cannot wait for them; the command leaves its
    // status in a file that is polled instead.
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    static std::atomic<unsigned> counter{0};
    const std::wstring statusFile = std::wstring(temp) + L"host-status-" +
                                    std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(counter++);
    const std::string statusHost = HostPath(statusFile);
    const std::string script = "(" + command + ") >/dev/null 2>&1; echo $? > " +
                               ShellQuote(statusHost + ".tmp") + " && mv " +
                               ShellQuote(statusHost + ".tmp") + " " + ShellQuote(statusHost);
    std::wstring commandLine = L"/bin/sh -c " + vantrel::QuoteArgument(vantrel::Utf8ToWide(
                                                    script, vantrel::kInstallerText));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(L"Z:\\bin\\sh", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        throw Failure("cannot start /bin/sh");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 3000 && !Exists(statusFile); ++i)
        Sleep(10);
    if (!Exists(statusFile))
        throw Failure("host command did not finish: " + command);
    const std::string status = ReadBytes(statusFile);
    DeleteFileW(statusFile.c_str());
    return std::stoi(status);
}

void MakeFolderLink(const std::wstring& link, const std::wstring& target) {
    if (RunHostShell("ln -s " + ShellQuote(HostPath(target)) + " " + ShellQuote(HostPath(link))) !=
        0)
        throw Failure("ln -s failed for " + vantrel::WideToUtf8(link));
}

ImmutableFolder::ImmutableFolder(const std::wstring& folder) : host_(HostPath(folder)) {
    made_ = RunHostShell("chattr +i " + ShellQuote(host_)) == 0;
}

ImmutableFolder::~ImmutableFolder() {
    RunHostShell("chattr -i " + ShellQuote(host_));
}

DriveAlias::DriveAlias(wchar_t letter, const std::wstring& folder)
    : device_(std::string("\"$WINEPREFIX/dosdevices/") + static_cast<char>(letter) + ":\"") {
    if (RunHostShell("ln -sfn " + ShellQuote(HostPath(folder)) + " " + device_) != 0)
        throw Failure("cannot make drive " + std::string(1, static_cast<char>(letter)));
}

DriveAlias::~DriveAlias() {
    RunHostShell("rm -f " + device_);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const wchar_t* name, const wchar_t* value)
    : name_(name) {
    SetEnvironmentVariableW(name, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    SetEnvironmentVariableW(name_, nullptr);
}

HeldFile::HeldFile(const std::wstring& path, Sharing sharing) {
    static unsigned counter = 0;
    const std::wstring name = L"vantrel-held-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    vantrel::UniqueKernelHandle ready(
        CreateEventW(nullptr, TRUE, FALSE, (name + L"-ready").c_str()));
    release_.reset(CreateEventW(nullptr, TRUE, FALSE, (name + L"-release").c_str()));
    if (!ready || !release_)
        throw std::runtime_error("cannot create the holder's events");

    std::wstring commandLine = vantrel::QuoteArgument(ProgramFolder() + L"\\file-holder.exe") +
                               L" " + vantrel::QuoteArgument(path) + L" " + name +
                               (sharing == Sharing::kNobody ? L" exclusive" : L"");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        throw std::runtime_error("cannot start file-holder.exe");
    CloseHandle(process.hThread);
    process_.reset(process.hProcess);
    const HANDLE waits[] = {ready.get(), process_.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0) {
        SetEvent(release_.get());
        throw std::runtime_error("file-holder.exe did not open the file");
    }
}

HeldFile::~HeldFile() {
    SetEvent(release_.get());
    WaitForSingleObject(process_.get(), 30000);
}

namespace {

// Wine's settings for one program, by its file name.
std::wstring ProgramSettingsKey(const std::wstring& programName) {
    return L"Software\\Wine\\AppDefaults\\" + programName;
}

}  // namespace

const std::vector<std::wstring> PlantedLibraries::kSystemLibraries = {
    L"winhttp.dll", L"bcrypt.dll",    L"cabinet.dll", L"uxtheme.dll", L"comctl32.dll",
    L"dwmapi.dll",  L"cryptbase.dll", L"userenv.dll", L"profapi.dll"};

// The copy has a name of its own, so that the settings reach no other program.
PlantedLibraries::PlantedLibraries(const std::wstring& program,
                                   const std::vector<std::wstring>& libraries)
    : name_(L"planted-" + program.substr(program.find_last_of(L'\\') + 1)),
      program_(folder_ / name_),
      libraries_(libraries) {
    if (!CopyFileW(program.c_str(), program_.c_str(), TRUE))
        throw Failure("cannot copy " + vantrel::WideToUtf8(program));
    const std::wstring planted = ProgramFolder() + L"\\planted-library.dll";
    vantrel::UniqueRegKey overrides;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (ProgramSettingsKey(name_) + L"\\DllOverrides").c_str(),
                        0, nullptr, 0, KEY_SET_VALUE, nullptr, overrides.put(),
                        nullptr) != ERROR_SUCCESS)
        throw Failure("cannot write Wine's library settings");
    constexpr wchar_t kNativeFirst[] = L"native,builtin";
    for (const std::wstring& library : libraries_) {
        if (!CopyFileW(planted.c_str(), (folder_ / library).c_str(), TRUE))
            throw Failure("cannot plant " + vantrel::WideToUtf8(library));
        const std::wstring module = library.substr(0, library.rfind(L'.'));
        RegSetValueExW(overrides.get(), module.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(kNativeFirst), sizeof kNativeFirst);
    }
}

PlantedLibraries::~PlantedLibraries() {
    RegDeleteTreeW(HKEY_CURRENT_USER, ProgramSettingsKey(name_).c_str());
}

std::vector<std::wstring> PlantedLibraries::Loaded() const {
    std::vector<std::wstring> loaded;
    for (const std::wstring& library : libraries_)
        if (Exists(folder_ / (library + L".loaded")))
            loaded.push_back(library);
    return loaded;
}

DWORD RunProcess(const std::wstring& commandLine, std::string* errorOutput) {
    std::wstring line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The error stream goes to a temporary file the child inherits.
    TempFolder errorFolder;
    const std::wstring errorPath = errorFolder / L"stderr.txt";
    UniqueFile errorFile;
    if (errorOutput) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        errorFile.reset(CreateFileW(errorPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!errorFile)
            throw Failure("cannot create the error output file");
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = errorFile.get();
    }
    // Under a heavy load Wine has refused a start now and then (seen once in
    // hundreds of starts of the crash suite); the suites test what a program
    // does, not whether this machine can start it.
    PROCESS_INFORMATION process{};
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, errorOutput != nullptr, 0,
                           nullptr, nullptr, &startup, &process))
            break;
        if (attempt == 3)
            throw Failure("cannot start (error " + std::to_string(GetLastError()) + ") " +
                          vantrel::WideToUtf8(commandLine));
        Sleep(500);
    }
    UniqueKernelHandle processHandle(process.hProcess);
    UniqueKernelHandle threadHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    if (errorOutput) {
        errorFile.reset();
        *errorOutput = ReadBytes(errorPath);
    }
    return code;
}

std::wstring ProgramFolder() {
    return vantrel::ParentFolder(vantrel::RunningProgramPath("cannot name the test program"));
}

std::wstring KnownFolder(const KNOWNFOLDERID& id) {
    vantrel::UniqueCoTaskString path;
    if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, path.put())))
        return {};
    return path.get();
}

std::wstring StandIn(const std::wstring& version) {
    return ProgramFolder() + L"\\standin-" + version + L".exe";
}

std::wstring PayloadFolder() {
    std::wstring folder = vantrel::Utf8ToWide(VANTREL_PAYLOAD_OUT, vantrel::kInstallerText);
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    return folder;
}

std::wstring TestSwitchesProgram(const std::wstring& fileName) {
    return ProgramFolder() + L"\\test-switches\\" + fileName;
}

TestSigner::TestSigner() {
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(algorithm_.put(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
        throw Failure("no ECDSA provider");
    if (!BCRYPT_SUCCESS(BCryptGenerateKeyPair(algorithm_.get(), key_.put(), 256, 0)) ||
        !BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key_.get(), 0)))
        throw Failure("cannot generate a test key");
    unsigned char blob[72];
    ULONG length = 0;
    if (!BCRYPT_SUCCESS(BCryptExportKey(key_.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, blob,
                                        sizeof blob, &length, 0)) ||
        length != sizeof blob)
        throw Failure("cannot export the test key");
    publicKeyHex_ = vantrel::EncodeHex(blob, sizeof blob);
}

std::string TestSigner::SignHex(std::string_view message) const {
    vantrel::Sha256 digest = vantrel::Sha256Bytes(message.data(), message.size(), kTestDigest);
    unsigned char signature[64];
    ULONG length = 0;
    if (!BCRYPT_SUCCESS(BCryptSignHash(key_.get(), nullptr, digest.data(),
                                       static_cast<ULONG>(digest.size()), signature,
                                       sizeof signature, &length, 0)) ||
        length != sizeof signature)
        throw Failure("cannot sign");
    return vantrel::EncodeHex(signature, sizeof signature);
}

}  // namespace vantreltest
