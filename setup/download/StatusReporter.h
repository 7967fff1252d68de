// The installer's status line: the installation worker sets a reporter that
// posts each text to the window; outside a worker (command-line modes, the
// elevated copy) none is set and texts go nowhere.
#pragma once

#include <functional>
#include <string>

namespace vantrel {

using StatusReporter = std::function<void(const std::wstring&)>;

// Not locked: the worker sets it before anything reports, and only the worker
// reports.
void SetStatusReporter(StatusReporter reporter);
void ReportStatus(const std::wstring& text);

}  // namespace vantrel
