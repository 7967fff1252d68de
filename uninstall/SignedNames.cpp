#include "uninstall/SignedNames.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/Error.h"
#include "common/FileNames.h"
#include "common/ReleaseManifest.h"
#include "common/Text.h"
#include "protection/VerifiedRelease.h"
#include "uninstall/HeldInstallation.h"
#include "uninstall/NameCase.h"
#include "uninstall/UninstallerMessages.h"
#include "updater/rules/UpdateManifest.h"
#include "updater/transaction/UpdaterMessages.h"

namespace vantrel {

namespace {

std::vector<SignedName> ReleaseFileNames(std::string_view text, std::string_view signature,
                                         const ReleaseKey& key) {
    std::vector<SignedName> names;
    for (std::string& name : vantrelprotection::SignedReleaseFileNames(text, signature, key))
        names.push_back({std::move(name), {}});
    return names;
}

// The update record says what it put in place, not what the folder holds
// now: a file of that name may since be the user's own.
std::vector<SignedName> UpdateFileNames(std::string_view text, std::string_view signature,
                                        const ReleaseKey& key) {
    std::vector<SignedName> names;
    for (const auto& [name, file] : ParseUpdateManifest(text, signature, key).files)
        names.push_back({name, file.digest});
    return names;
}

}  // namespace

const std::array<SignedText, 2> kSignedTexts = {{
    {kReleaseManifestName.wide, kReleaseSignatureName.wide, kMaxReleaseManifestSize,
     ReleaseFileNames},
    {kUpdateManifestName.wide, kUpdateSignatureName.wide, kMaxUpdateManifestSize, UpdateFileNames},
}};

bool IsSignedTextName(std::wstring_view name) {
    return std::ranges::any_of(kSignedTexts, [&](const SignedText& signedText) {
        return SameName(name, signedText.text) || SameName(name, signedText.signature);
    });
}

std::vector<HeldName> SignedFileNames(HANDLE folder) {
    const ReleaseKey key = BuiltInReleaseKey(kUpdaterSignature);
    std::vector<HeldName> names;
    for (const SignedText& signedText : kSignedTexts) {
        const std::optional<std::string> text =
            ReadHeldEntry(folder, signedText.text, signedText.limit);
        const std::optional<std::string> signature =
            ReadHeldEntry(folder, signedText.signature, signedText.limit);
        if (!text || !signature)
            continue;
        try {
            for (const SignedName& signedName : signedText.names(*text, *signature, key)) {
                HeldName held{Utf8ToWide(signedName.name, kUninstallerText), signedName.digest};
                const auto same = std::ranges::find_if(
                    names, [&](const HeldName& known) { return SameName(known.name, held.name); });
                if (same == names.end())
                    names.push_back(std::move(held));
                else if (held.digest.empty())
                    same->digest.clear();
            }
        } catch (const Error&) {
            // Vouches for nothing.
        }
    }
    return names;
}

}  // namespace vantrel
