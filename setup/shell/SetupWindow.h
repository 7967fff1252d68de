// The installer window: where most users meet the product.
#pragma once

#include <windows.h>

namespace vantrel {

// Runs window mode to its end and returns the process exit code.
int RunSetupWindow(HINSTANCE instance, int showCommand);

}  // namespace vantrel
