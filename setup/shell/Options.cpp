#include "setup/shell/Options.h"

#include <limits>
#include <optional>

#include "common/CommandLine.h"
#include "common/Error.h"
#include "setup/download/PhotoPackIds.h"

namespace vantrel {

namespace {

constexpr std::wstring_view kPhotoPrefix = L"--photo-";

// Nothing when the value leaves the signed 32-bit range.
std::optional<std::int32_t> ReadDecimal(std::wstring_view text) {
    const std::optional<LeadingDecimal> number = ReadLeadingDecimal(text);
    constexpr std::uint64_t kLargestNegative =
        static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    if (!number || number->magnitude > kLargestNegative ||
        (!number->negative && number->magnitude == kLargestNegative))
        return std::nullopt;
    const auto magnitude = static_cast<std::int64_t>(number->magnitude);
    return static_cast<std::int32_t>(number->negative ? -magnitude : magnitude);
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
            if (!id || *id < 0 || !IsPhotoPackId(static_cast<std::uint32_t>(*id)))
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
        return SetupMode::kInstallElevated;
    if (first == L"--verify-embedded" && argc >= 3)
        return SetupMode::kVerifyEmbedded;
    if (first == L"--verify" && argc >= 2)
        return SetupMode::kVerifyFull;
    if (first == L"--install-test" && argc >= 3)
        return SetupMode::kInstallTest;
    return SetupMode::kWindow;
}

}  // namespace vantrel
