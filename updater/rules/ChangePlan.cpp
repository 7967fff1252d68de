#include "updater/rules/ChangePlan.h"

namespace vantrel {

PlanFigures FiguresOf(const ChangePlan& plan, const UpdateManifest& manifest) {
    constexpr std::uint64_t kMegabyte = 1048576;
    std::uint64_t bytes = 0;
    for (const std::string& name : plan)
        bytes += manifest.files.at(name).size;
    return {plan.size(), bytes / kMegabyte + (bytes % kMegabyte != 0 ? 1 : 0)};
}

}  // namespace vantrel
