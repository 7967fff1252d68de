// What the uninstaller says when the platform layer fails under it: the
// sentences it passes to common/ wherever a call there can fail.
#pragma once

#include "common/Text.h"

namespace vantrel {

inline constexpr TextMessages kUninstallerText{"Invalid UTF-8 text."};

}  // namespace vantrel
