#include "common/Simulation.h"

#include <windows.h>

#include <string>

namespace vantrel {

bool SimulationRequested(const wchar_t* variable) {
    wchar_t value[8] = {};
    const DWORD length = GetEnvironmentVariableW(variable, value, 8);
    return length > 0 && length < 8 && std::wstring(value) == L"1";
}

}  // namespace vantrel
