// A suite whose cases work on copies of one installation and its update to
// the next release, made once for the suite in a temporary folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/TestSupport.h"
#include "tests/updater/UpdaterTestSupport.h"

namespace updatertest {

// Each suite names itself, so that its scenario is its own.
template <typename Suite>
class ScenarioSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        suite_ = std::make_unique<vantreltest::TempFolder>();
        scenario_ = MakeUpdateScenario(suite_->Path());
    }
    static void TearDownTestSuite() {
        scenario_ = {};
        suite_.reset();
    }

    // The folder of the suite's own files, beside the scenario's.
    static std::wstring SuiteFolder(std::wstring_view name) { return *suite_ / name; }

    static inline std::unique_ptr<vantreltest::TempFolder> suite_;
    static inline UpdateScenario scenario_;
};

}  // namespace updatertest
