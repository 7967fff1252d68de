#include "tests/install/InstallTestSupport.h"

#include "tests/support/TestSupport.h"

namespace installtest {

std::wstring StandIn(const std::wstring& version) {
    return vantreltest::ProgramFolder() + L"\\standin-" + version + L".exe";
}

}  // namespace installtest
