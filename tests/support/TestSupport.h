// Helpers for the Windows test suites: temporary folders on the Wine drive,
// host-side operations Wine cannot do itself (folder links, chattr), child
// processes, and a throw-away ECDSA P-256 signer.
#pragma once

#include <windows.h>
#include <shtypes.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/UniqueHandle.h"

namespace vantreltest {

// A fresh folder under the user's temporary folder, removed with everything
// below it when the object goes away. Links inside are removed, never followed.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return path_; }
    std::wstring operator/(std::wstring_view name) const {
        return path_ + L"\\" + std::wstring(name);
    }

  private:
    std::wstring path_;
};

void RemoveTree(const std::wstring& path);
// Names in a folder, sorted, without "." and ".."; empty when it cannot be listed.
std::vector<std::wstring> FolderEntries(const std::wstring& folder);
// The sentence of the system error the action throws; empty when it returns.
std::string ErrorOf(const std::function<void()>& action);
void WriteBytes(const std::wstring& path, std::string_view bytes);
std::string ReadBytes(const std::wstring& path);
bool Exists(const std::wstring& path);
// The same bytes for the same seed, every run: test content that no read or
// buffer lines up with by chance.
std::string PseudoRandomBytes(std::uint64_t seed, std::size_t size);
// SHA-256 as 64 lowercase hex characters, through the programs' own digest.
std::string DigestOf(std::string_view bytes);
std::string DigestOf(const void* data, std::size_t size);

// What tells one file apart from another copy of the same bytes: volume and
// file index, and the time of its last write so that a rewrite in place shows
// too; all zero while the file does not exist.
struct FileIdentity {
    DWORD volume = 0;
    ULONGLONG index = 0;
    ULONGLONG lastWrite = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity IdentityOf(const std::wstring& path);

// The host (Unix) path of a Windows path under Wine.
std::string HostPath(const std::wstring& windowsPath);
// Runs a /bin/sh command on the host and returns its exit status.
int RunHostShell(const std::string& command);
// One word for that shell, whatever the text holds.
std::string ShellQuote(const std::string& text);
// A host symbolic link to a folder: Wine shows it as a directory reparse point.
void MakeFolderLink(const std::wstring& link, const std::wstring& target);

// A folder that even root cannot change (host chattr +i), made for the
// object's lifetime and always undone: Wine lets root write anywhere else.
class ImmutableFolder {
  public:
    explicit ImmutableFolder(const std::wstring& folder);
    ~ImmutableFolder();
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;
    bool Made() const { return made_; }

  private:
    std::string host_;
    bool made_ = false;
};

// A drive letter of this prefix for a folder, as `subst` makes one, for the
// object's lifetime: on this platform a drive is a link in the prefix's
// device folder.
class DriveAlias {
  public:
    DriveAlias(wchar_t letter, const std::wstring& folder);
    ~DriveAlias();
    DriveAlias(const DriveAlias&) = delete;
    DriveAlias& operator=(const DriveAlias&) = delete;

  private:
    std::string device_;
};

// Sets an environment variable of this process (inherited by its children)
// for the object's lifetime.
class ScopedEnvironmentVariable {
  public:
    ScopedEnvironmentVariable(const wchar_t* name, const wchar_t* value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  private:
    const wchar_t* name_;
};

// Another process (file-holder.exe, beside the test) holds the file open for
// reading until this object goes: sharing reads only, so that neither
// writing nor renaming over it is possible, or sharing nothing, so that not
// even a reader can open it.
class HeldFile {
  public:
    enum class Sharing { kReaders, kNobody };
    explicit HeldFile(const std::wstring& path, Sharing sharing = Sharing::kReaders);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

  private:
    vantrel::UniqueKernelHandle release_;
    vantrel::UniqueKernelHandle process_;
};

// A copy of a program in a folder of its own, with the planted test library
// beside it under the names of system libraries. Wine loads its built-in
// system libraries wherever a program looks; while the object lives, Wine's
// settings for the copy prefer a native library of those names, so that the
// copy finds a planted one wherever Windows would.
class PlantedLibraries {
  public:
    // The system libraries the programs import or load that are not on the
    // system's known-library list, so that Windows would look for them beside
    // a program. Two more belong here on Windows, version.dll and crypt32.dll,
    // but under Wine its own user32 and winhttp load them beside any program
    // whatever the program does; the build's import-table check covers them.
    static const std::vector<std::wstring> kSystemLibraries;

    PlantedLibraries(const std::wstring& program, const std::vector<std::wstring>& libraries);
    ~PlantedLibraries();
    PlantedLibraries(const PlantedLibraries&) = delete;
    PlantedLibraries& operator=(const PlantedLibraries&) = delete;

    const std::wstring& Program() const { return program_; }
    // The planted libraries that a process has loaded.
    std::vector<std::wstring> Loaded() const;

  private:
    TempFolder folder_;
    std::wstring name_;
    std::wstring program_;
    std::vector<std::wstring> libraries_;
};

// Starts a Windows command line, waits for it, returns its exit code; with
// `errorOutput`, what the process wrote to its standard error stream.
DWORD RunProcess(const std::wstring& commandLine, std::string* errorOutput = nullptr);
// The folder of the running test program (helper programs sit beside it).
std::wstring ProgramFolder();
// A version fixture program built beside the test, e.g. StandIn(L"5.31.0.0")
// or StandIn(L"unversioned").
std::wstring StandIn(const std::wstring& version);
// The folder of the payload this build made (its release 7.80), as a Windows
// path under Wine.
std::wstring PayloadFolder();
// The build of a program with the test switches on (common/Simulation.h).
std::wstring TestSwitchesProgram(const std::wstring& fileName);
// A known folder of the prefix (SHGetKnownFolderPath); empty when the system
// cannot name it.
std::wstring KnownFolder(const KNOWNFOLDERID& id);

// A P-256 key pair made with CNG for the test's own signed manifests.
class TestSigner {
  public:
    TestSigner();
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;

    // 144 lowercase hex characters of the ECCPUBLICBLOB.
    const std::string& PublicKeyHex() const { return publicKeyHex_; }
    // 128 lowercase hex characters: r||s over SHA-256 of the message.
    std::string SignHex(std::string_view message) const;

  private:
    vantrel::UniqueAlgorithm algorithm_;
    vantrel::UniqueKey key_;
    std::string publicKeyHex_;
};

}  // namespace vantreltest
