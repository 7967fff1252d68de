#include "setup/shell/Options.h"

#include <cwctype>
#include <limits>
#include <optional>

#include "common/Error.h"

namespace vantrel {

namespace {

constexpr std::wstring_view kPhotoPrefix = L"--photo-";

// Decimal as a C library would read it: leading white space, one sign, then
// digits up to the first other character. Nothing when there is no digit or
// the value leaves the signed 32-bit range.
std::optional<std::int32_t> ReadDecimal(std::wstring_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    const std::size_t firstDigit = i;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
            return std::nullopt;
    }
    if (i == firstDigit)
        return std::nullopt;
    if (negative)
        value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

PhotoPackOptions ScanPhotoPackOptions(const std::vector<std::wstring>& arguments) {
    PhotoPackOptions options;
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        if (argument == L"--local-photo-packs") {
            options.localPhotoPackFolder = arguments[++i];
        } else if (argument == L"--cache-dir") {
            options.cacheFolder = arguments[++i];
        } else if (argument.size() >= kPhotoPrefix.size() &&
                   argument.compare(0, kPhotoPrefix.size(), kPhotoPrefix) == 0) {
            const std::optional<std::int32_t> id =
                ReadDecimal(std::wstring_view(argument).substr(kPhotoPrefix.size()));
            if (!id || *id < 373 || *id > 378)
                throw Error("Invalid photo pack.");
            options.elevatedPhotoPackPaths[*id] = arguments[++i];
        }
    }
    return options;
}

SetupMode ChooseSetupMode(const std::vector<std::wstring>& arguments) {
    const std::size_t argc = arguments.size();
    const std::wstring first = argc >= 2 ? arguments[1] : std::wstring();
    if (first == L"--install-elevated" && argc >= 3)
        return SetupMode::InstallElevated;
    if (first == L"--verify-embedded" && argc >= 3)
        return SetupMode::VerifyEmbedded;
    if (first == L"--verify" && argc >= 2)
        return SetupMode::VerifyFull;
    if (first == L"--install-test" && argc >= 3)
        return SetupMode::InstallTest;
    return SetupMode::Window;
}

}  // namespace vantrel
