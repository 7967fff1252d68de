// The one failure type of the system: an English sentence in UTF-8 that the
// top level of each program shows to the user as it stands.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace vantrel {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& sentence) : std::runtime_error(sentence) {}
};

// Failures that are not the system's own reach the user as sentences too:
// memory running out (unpacking holds the whole main program, up to 2 GB) and
// anything else thrown from below.
inline constexpr char kOutOfMemoryMessage[] = "Not enough memory. Close other programs and retry.";
inline constexpr char kUnexpectedFailureMessage[] =
    "An unexpected internal failure stopped the program. Retry, or contact Vantrel support.";

// For a catch (...) at a program or thread edge: the sentence of the exception
// being handled, valid as long as that exception is.
inline const char* HandledFailureSentence() noexcept {
    try {
        throw;
    } catch (const Error& error) {
        return error.what();
    } catch (const std::bad_alloc&) {
        return kOutOfMemoryMessage;
    } catch (...) {
        return kUnexpectedFailureMessage;
    }
}

}  // namespace vantrel
