// The list of manifest files whose installed copy differs, and the figures
// the update offer shows for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "updater/rules/UpdateManifest.h"

namespace vantrel {

// Names of manifest entries, in manifest order.
using ChangePlan = std::vector<std::string>;

struct PlanFigures {
    std::size_t changedFiles = 0;
    // The manifest sizes of the planned files in MB of 1,048,576 bytes,
    // rounded up: any remainder counts as one more. Files already waiting in
    // the download cache still count.
    std::uint64_t downloadMegabytes = 0;
};

// Every planned name must be a file of the manifest.
PlanFigures FiguresOf(const ChangePlan& plan, const UpdateManifest& manifest);

}  // namespace vantrel
