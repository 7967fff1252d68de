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

TEST(ReadLeadingDecimal, ReadsSignAndDigitsAfterWhiteSpaceAndStopsGrowingPast32Bits) {
    struct Case {
        const wchar_t* text;
        bool read;
        bool negative;
        std::uint64_t magnitude;
    };
    const Case cases[] = {
        {L"375", true, false, 375},
        {L" \t\n+0375x", true, false, 375},
        {L"-12 34", true, true, 12},
        {L"0x10", true, false, 0},
        {L"4294967295", true, false, 4294967295u},
        {L"-2147483648", true, true, 2147483648u},
        {L"", false, false, 0},
        {L"-", false, false, 0},
        {L"+-1", false, false, 0},
        {L"x1", false, false, 0},
        {L"- 1", false, false, 0},
    };
    for (const Case& c : cases) {
        const std::optional<vantrel::LeadingDecimal> number = vantrel::ReadLeadingDecimal(c.text);
        ASSERT_EQ(number.has_value(), c.read) << testing::PrintToString(std::wstring(c.text));
        if (number) {
            EXPECT_EQ(number->negative, c.negative);
            EXPECT_EQ(number->magnitude, c.magnitude);
        }
    }
    // However many digits follow, the magnitude stays past 32 bits and never wraps.
    for (const wchar_t* huge : {L"4294967296", L"99999999999999999999999999999999999999"})
        EXPECT_GE(vantrel::ReadLeadingDecimal(huge)->magnitude, vantrel::kBeyond32Bits);
}
