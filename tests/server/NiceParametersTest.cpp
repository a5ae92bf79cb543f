#include "server/NiceParameters.h"

#include "platform/TextFile.h"

#include <gtest/gtest.h>

namespace plenx::server {
namespace {

TEST(NiceParameters, SelectsLinesWithATabBeforeTheKey) {
    const std::string key = "Plenx Cliente";
    const struct {
        const char* line;
        std::optional<std::string> params;
    } cases[] = {
        {"Client\t1234\tPlenx Cliente", "1234 HIGH"},
        {"Client\tPlenx Cliente", " HIGH"},              // one tab only
        {"Client\t1234\tPlenx Cliente 2", "1234 HIGH"},  // the key begins a longer text
        {"Client\t1234\tx\tPlenx Cliente", "1234 HIGH"}, // always the second field
        {"\t1234\tPlenx Cliente", "1234 HIGH"},
        {"Client\t1234\tplenx cliente", std::nullopt}, // case matters
        {"Client 1234 Plenx Cliente", std::nullopt},   // no tab before the key
        {"Plenx Cliente\t1234", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(niceParameters(c.line, key), c.params) << c.line;
    }
}

// The file's own line rules decide what a line is.
std::vector<std::string> selected(const std::string& file, const std::string& key) {
    auto reader = TextFileReader::fromText(file);
    std::vector<std::string> out;
    while (!reader.atEnd()) {
        if (auto params = niceParameters(reader.readLine(), key)) {
            out.push_back(*params);
        }
    }
    return out;
}

TEST(NiceParameters, ReadsTheListFileLineByLine) {
    EXPECT_EQ(selected("a\t1\tPlenx Cliente\r\nb\t2\tother\r\nc\t3\tPlenx Cliente\r\n"
                       "d\t4\tPlenx Cliente",
                       "Plenx Cliente"),
              (std::vector<std::string>{"1 HIGH", "3 HIGH", "4 HIGH"}));
    EXPECT_TRUE(selected("", "Plenx Cliente").empty());
    // Line feeds alone do not end lines: one line, the text between its first
    // two tabs.
    EXPECT_EQ(selected("a\t1\tPlenx Cliente\nb\t2\tPlenx Cliente\n", "Plenx Cliente"),
              (std::vector<std::string>{"1 HIGH"}));
}

} // namespace
} // namespace plenx::server
