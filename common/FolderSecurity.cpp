#include "common/FolderSecurity.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <optional>
#include <vector>

#include "common/Paths.h"
#include "common/Simulation.h"
#include "common/UniqueHandle.h"

namespace vantrel {

namespace {

// The rule, right by right.
//
// Trusted: BUILTIN\Administrators, SYSTEM and TrustedInstaller. Anyone else
// who owns a folder can give themselves any right on it, so an owner outside
// these three fails the folder whatever its DACL says.
//
// The installation folder itself fails when an allow entry that applies to
// it (not inherit-only) gives anyone else one of:
// - FILE_ADD_FILE (write data) and FILE_ADD_SUBDIRECTORY (append): a new
//   name could be planted beside the files, a link where a file will go;
// - FILE_WRITE_ATTRIBUTES: an empty folder could be made a mount point;
// - DELETE: the folder could be renamed away and another put in its place;
// - FILE_DELETE_CHILD: any file in it could be deleted or renamed, whatever
//   that file's own rights;
// - WRITE_DAC and WRITE_OWNER: any of the above could be granted later.
// Generic rights are mapped to these first: GENERIC_WRITE and GENERIC_ALL
// include them.
//
// A folder above fails when anyone else owns it, or may DELETE it, change its
// DACL or owner, or delete the children in it (FILE_DELETE_CHILD): each lets
// the path be renamed away and retargeted under the elevated work. Adding
// folders to it (as Authenticated Users may in a drive root) is harmless: an
// existing name cannot be taken that way.
//
// Inherit-only entries do not apply to the folder itself, so they do not
// count; CREATOR OWNER appears in Program Files only as such an entry. Deny
// entries only take rights away and are not needed for the verdict. An allow
// entry of a kind this rule does not read (object or conditional entries)
// counts as granting everything, and a missing DACL grants everyone
// everything.
//
// An elevated process that runs for a folder it did not ask elevation for
// may also trust its own account (FolderChangers): the account's token holds
// the Administrators group, so what it may change an administrator may
// change. Any other user who owns or may change a folder fails it.
constexpr ACCESS_MASK kChangesTarget = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                       FILE_WRITE_ATTRIBUTES | DELETE | FILE_DELETE_CHILD |
                                       WRITE_DAC | WRITE_OWNER;
constexpr ACCESS_MASK kChangesFolderAbove = DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;

constexpr const wchar_t* kTrustedSids[] = {
    L"S-1-5-32-544",                                                    // BUILTIN\Administrators
    L"S-1-5-18",                                                        // SYSTEM
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
};

using UniqueLocalSid = UniqueHandle<LocalMemoryTraits<PSID>>;
using UniqueDescriptor = UniqueHandle<LocalMemoryTraits<PSECURITY_DESCRIPTOR>>;

bool IsTrusted(PSID sid, PSID thisAccount) {
    if (sid == nullptr || !IsValidSid(sid))
        return false;
    if (thisAccount != nullptr && EqualSid(sid, thisAccount))
        return true;
    for (const wchar_t* text : kTrustedSids) {
        UniqueLocalSid trusted;
        if (ConvertStringSidToSidW(text, trusted.put()) && EqualSid(sid, trusted.get()))
            return true;
    }
    return false;
}

ACCESS_MASK MapGenericRights(ACCESS_MASK mask) {
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                            FILE_ALL_ACCESS};
    MapGenericMask(&mask, &mapping);
    return mask;
}

bool IsAllowEntry(BYTE type) {
    switch (type) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
            return true;
        default:
            return false;
    }
}

// The account this process runs as; empty when the token cannot say, which
// then trusts nobody more.
std::vector<BYTE> ThisAccount() {
    UniqueKernelHandle token;
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return {};
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size))
        return {};
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
    std::vector<BYTE> copy(GetLengthSid(sid));
    if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid))
        return {};
    return copy;
}

bool JudgeHandle(HANDLE folder, FolderRole role, FolderChangers changers) {
    if (SimulationRequested(Simulation::kAdministratorOnlyFolders))
        return true;
    if (SimulationRequested(Simulation::kFoldersOfAnotherUser))
        return false;
    std::vector<BYTE> account;
    if (changers == FolderChangers::kAdministratorsAndThisAccount) {
        account = ThisAccount();
        if (account.empty())
            return false;
    }
    UniqueDescriptor descriptor;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, descriptor.put()) != ERROR_SUCCESS)
        return false;
    return OnlyAdministratorsCanChange(descriptor.get(), role,
                                       account.empty() ? nullptr : account.data());
}

FileIdentity* IdentityOfPath(const std::wstring& path, FileIdentity& identity) {
    FolderChain chain;
    if (OpenFolderChain(path, FolderSharing::kFolderOnTheWay, chain) != ERROR_SUCCESS ||
        IdentityOf(chain.folder.get(), identity) != ERROR_SUCCESS)
        return nullptr;
    return &identity;
}

}  // namespace

bool OnlyAdministratorsCanChange(PSECURITY_DESCRIPTOR descriptor, FolderRole role,
                                 PSID thisAccount) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !IsTrusted(owner, thisAccount))
        return false;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present ||
        dacl == nullptr)
        return false;
    const ACCESS_MASK changing = role == FolderRole::kTarget ? kChangesTarget : kChangesFolderAbove;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(dacl, index, &entry))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (!IsAllowEntry(header->AceType) || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        // Only the plain and the callback entries have the SID right after
        // the mask; any other allow entry is read as granting everything.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
            header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE)
            return false;
        const auto* allow = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = const_cast<DWORD*>(&allow->SidStart);
        if ((MapGenericRights(allow->Mask) & changing) != 0 && !IsTrusted(sid, thisAccount))
            return false;
    }
    return true;
}

bool OnlyAdministratorsCanChangeFolder(HANDLE folder, FolderRole role) {
    return JudgeHandle(folder, role, FolderChangers::kAdministrators);
}

std::optional<AdministratorFolder> HoldAdministratorFolder(const std::wstring& folder,
                                                           FolderChangers changers) {
    AdministratorFolder held;
    DWORD error = OpenFolderChain(folder, FolderSharing::kFolderOnTheWay, held.chain);
    held.exists = error == ERROR_SUCCESS;
    // A folder still to be made: the nearest existing folder above it.
    std::wstring nearest = folder;
    while (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        const std::wstring parent = ParentFolder(nearest);
        if (parent == nearest)
            return std::nullopt;
        nearest = parent;
        error = OpenFolderChain(nearest, FolderSharing::kFolderOnTheWay, held.chain);
    }
    if (error != ERROR_SUCCESS)
        return std::nullopt;
    if (!JudgeHandle(held.chain.folder.get(),
                     held.exists ? FolderRole::kTarget : FolderRole::kAbove, changers))
        return std::nullopt;
    for (const UniqueFile& above : held.chain.above)
        if (!JudgeHandle(above.get(), FolderRole::kAbove, changers))
            return std::nullopt;
    return held;
}

bool IsSystemFolder(const std::wstring& folder) {
    FileIdentity identity;
    if (!IdentityOfPath(folder, identity))
        return false;
    static constexpr const KNOWNFOLDERID* kSystemFolders[] = {
        &FOLDERID_Windows,      &FOLDERID_System,          &FOLDERID_SystemX86,
        &FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX64, &FOLDERID_ProgramFilesX86,
        &FOLDERID_UserProfiles, &FOLDERID_Profile,
    };
    for (const KNOWNFOLDERID* known : kSystemFolders) {
        UniqueCoTaskString path;
        FileIdentity system;
        if (SUCCEEDED(SHGetKnownFolderPath(*known, KF_FLAG_DONT_VERIFY, nullptr, path.put())) &&
            IdentityOfPath(path.get(), system) && system == identity)
            return true;
    }
    return false;
}

}  // namespace vantrel
