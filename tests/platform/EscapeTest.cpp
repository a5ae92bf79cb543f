/*
 * Runs one table of strings through both styles of escapeControlBytes and compares each result
 * with its own expected column.
 */
#include "platform/Escape.h"

#include <gtest/gtest.h>

namespace plenx {
namespace {

struct EscapeCase {
    std::string text;
    std::string terminal;
    std::string traceField;
};

TEST(Escape, WritesTheBytesThatCouldDisturbTheReader) {
    // The strings holding a zero byte are built with their length, 6, since a plain literal would
    // end at that byte.
    const EscapeCase cases[] = {
        {"plain text", "plain text", "plain text"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd", "a\\tb\\nc\\rd"},
        {std::string("\x1b[2J\x7f\x00", 6), "\\x1B[2J\\x7F\\x00",
         std::string("\x1b[2J\x7f\x00", 6)},
        {"c:\\dir\\a.wav", "c:\\dir\\a.wav", "c:\\\\dir\\\\a.wav"},
        {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"}, // 8-bit bytes pass
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeControlBytes(c.text), c.terminal) << c.text;
        EXPECT_EQ(escapeControlBytes(c.text, EscapeStyle::traceField), c.traceField) << c.text;
    }
}

} // namespace
} // namespace plenx
