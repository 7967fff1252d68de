#include "setup/download/StatusReporter.h"

#include <utility>

namespace vantrel {

namespace {

StatusReporter& CurrentReporter() {
    static StatusReporter reporter;
    return reporter;
}

}  // namespace

void SetStatusReporter(StatusReporter reporter) {
    CurrentReporter() = std::move(reporter);
}

void ReportStatus(const std::wstring& text) {
    if (const StatusReporter& reporter = CurrentReporter())
        reporter(text);
}

}  // namespace vantrel
