// The test switches of a program that ships: always off.
#include "common/Simulation.h"

namespace vantrel {

bool SimulationRequested(Simulation) {
    return false;
}

void PassSimulationToChildren(Simulation, bool) {}

}  // namespace vantrel
