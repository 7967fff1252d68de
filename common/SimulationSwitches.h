// The environment variable behind each test switch, for the test suites that
// set them. Never included by a program's own code.
#pragma once

#include "common/Simulation.h"

namespace vantrel {

const wchar_t* SimulationVariable(Simulation switchName);

}  // namespace vantrel
