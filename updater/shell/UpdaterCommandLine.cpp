#include "updater/shell/UpdaterCommandLine.h"

#include "common/CommandLine.h"

namespace vantrel {

UpdaterOptions ReadUpdaterCommandLine(const std::vector<std::wstring>& arguments) {
    UpdaterOptions options;
    if ((arguments.size() == 3 || arguments.size() == 4) && arguments[1] == kFolderOption)
        options.folder = arguments[2];
    // The option before it need not be "--folder": the folder then comes from discovery.
    options.checkAtStart = arguments.size() == 4 && arguments[3] == kCheckOption;
    return options;
}

std::wstring RelaunchParameters(const std::wstring& folder) {
    return std::wstring(kFolderOption) + L" " + QuoteArgument(folder) + L" " + kCheckOption;
}

}  // namespace vantrel
