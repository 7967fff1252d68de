// The one failure type of the system: an English sentence in UTF-8 that the
// top level of each program shows to the user as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace vantrel {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace vantrel
