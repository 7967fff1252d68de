// The updater's command line: "--folder FOLDER" names the installation folder,
// and "--check" as the fourth entry asks for a check as soon as the window is
// shown. The relaunched copy is always started with both. Nothing here touches
// Windows, so the rules are tested natively too.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

inline constexpr wchar_t kFolderOption[] = L"--folder";
inline constexpr wchar_t kCheckOption[] = L"--check";

struct UpdaterOptions {
    // Taken unchanged and without any test; absent: discovery chooses.
    std::optional<std::wstring> folder;
    bool checkAtStart = false;
};

// The argument vector as the platform splits it, entry 0 the program. The two
// rules are independent and anything else is ignored without a message.
UpdaterOptions ReadUpdaterCommandLine(const std::vector<std::wstring>& arguments);

// The parameters the relaunched copy is started with: "--folder", the folder
// quoted so that the platform's splitting gives it back unchanged, "--check".
std::wstring RelaunchParameters(const std::wstring& folder);

}  // namespace vantrel
