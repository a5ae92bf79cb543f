#include "protocol/NumberText.h"
#include "platform/Failure.h"

#include <gtest/gtest.h>

namespace plenx {
namespace {

struct GoodCase {
    const char* text;
    std::int32_t value;
};

TEST(NumberText, ParsesEveryAcceptedForm) {
    const GoodCase cases[] = {
        {"0", 0},
        {"42", 42},
        {" 7", 7},         // the blank after a seven-letter keyword
        {"   -500", -500}, // leading blanks, then a sign
        {"+12", 12},
        {"-0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"$0", 0},
        {"$ff", 255},
        {"$7FFFFFFF", 2147483647},
        {"$FFFFFFFF", -1},
        {"$80000000", INT32_MIN},
        {" $1a", 26},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseNumber(c.text), c.value) << "text '" << c.text << "'";
    }
}

TEST(NumberText, RejectsWithTheOffendingText) {
    const char* cases[] = {
        "",    // the empty text
        " ",   // blanks only
        "12 ", // nothing may follow
        "1x",
        "x1",
        "-",
        "+",
        "2147483648", // one past the range
        "-2147483649",
        "99999999999999999999",
        "$",          // no hex digit
        "$123456789", // nine hex digits
        "$FG",
        "-$1", // no sign before "$"
        "\t5", // only blanks are skipped
        "1 2",
    };
    for (const char* text : cases) {
        try {
            parseNumber(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const Failure& f) {
            EXPECT_EQ(std::string(f.what()),
                      std::string("'") + text + "' is not a valid integer value");
        }
    }
}

TEST(NumberText, WritesPlainDecimals) {
    EXPECT_EQ(numberText(0), "0");
    EXPECT_EQ(numberText(-1), "-1");
    EXPECT_EQ(numberText(INT32_MIN), "-2147483648");
    EXPECT_EQ(numberText(44100), "44100");
}

} // namespace
} // namespace plenx
