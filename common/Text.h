// The one way text crosses between its two forms: UTF-8 for messages, file
// contents and manifests, UTF-16 for paths, command lines and window texts.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// What a program says when bytes it must turn into UTF-16 are not UTF-8.
// Each program passes its own.
struct TextMessages {
    const char* invalidUtf8;
};

// Invalid UTF-8 (bad or truncated sequences, overlong forms, surrogates) is
// refused, never replaced; embedded NUL bytes convert like any character.
std::wstring Utf8ToWide(std::string_view text, const TextMessages& messages);
// A failure's sentence as the user is shown it; one that is not UTF-8 shows the
// conversion's own sentence instead, so showing a failure never fails.
std::wstring SentenceToWide(std::string_view sentence, const TextMessages& messages);
// Never fails: an unpaired surrogate becomes U+FFFD, as the platform writes it.
std::string WideToUtf8(std::wstring_view text);

}  // namespace vantrel
