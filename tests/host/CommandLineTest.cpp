#include <gtest/gtest.h>

#include "common/CommandLine.h"

using vantrel::QuoteArgument;

TEST(QuoteArgument, EscapesOnlyWhatTheSplitterWouldChange) {
    struct Case {
        const wchar_t* argument;
        const wchar_t* quoted;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\Vantrel", L"\"C:\\Program Files\\Vantrel\""},
        {L"C:\\Apps\\", L"\"C:\\Apps\\\\\""},
        {L"C:\\", L"\"C:\\\\\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"\\\\server\\share\\", L"\"\\\\server\\share\\\\\""},
        {L"", L"\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuoteArgument(c.argument), c.quoted);
}
