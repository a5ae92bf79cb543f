/*
 * Checks how TextFileReader cuts text into lines, when it reports its end and how it treats files
 * it cannot read. The rules for lines are tested on text in memory through readLines; only the
 * last test touches the disk.
 */
#include "platform/TextFile.h"
#include "platform/Failure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace plenx {
namespace {

// The first `count` lines read, and whether the reader then stands at its end.
std::vector<std::string> readLines(const std::string& text, int count, bool* atEnd = nullptr) {
    // A count beyond the last line is allowed: further reads give empty strings. A count of 0
    // shows the state before any read.
    auto reader = TextFileReader::fromText(text);
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back(reader.readLine());
    }
    if (atEnd != nullptr) {
        *atEnd = reader.atEnd();
    }
    return lines;
}

using Lines = std::vector<std::string>;

// Four lines are asked of every text, so the empty strings at the end of a row also show reading
// past the end. A CR ends a line and takes one LF directly after it along.
TEST(TextFile, LineRules) {
    struct Case {
        const char* name;
        std::string text;
        Lines lines;
    } cases[] = {
        {"CR LF", "localhost\r\n1032\r\n6\r\n", {"localhost", "1032", "6", ""}},
        {"CR alone", "a\rb\rc", {"a", "b", "c", ""}},
        {"LF alone does not end a line", "a\nb\nc\n", {"a\nb\nc\n", "", "", ""}},
        {"CR then LF twice", "a\r\n\nb\r", {"a", "\nb", "", ""}},
        {"empty lines", "\r\n\r\nx", {"", "", "x", ""}},
        {"byte 26 ends the file", std::string("a\r\nb\x1a\r\nc\r\n"), {"a", "b", "", ""}},
        {"empty file", "", {"", "", "", ""}},
        {"blanks kept", " host name \r\n", {" host name ", "", "", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readLines(c.text, 4), c.lines) << c.name;
    }
}

TEST(TextFile, EndIsReachedAfterTheLastLine) {
    bool atEnd = false;
    readLines("a\r\nb\r\n", 1, &atEnd);
    EXPECT_FALSE(atEnd);
    readLines("a\r\nb\r\n", 2, &atEnd);
    EXPECT_TRUE(atEnd);
    readLines("", 0, &atEnd);
    EXPECT_TRUE(atEnd);
    // Byte 26 in first place makes the text as good as empty.
    readLines("\x1a trailing", 0, &atEnd);
    EXPECT_TRUE(atEnd);
}

// open throws when the file cannot be read, while openQuiet yields a reader that behaves like one
// on an empty file.
TEST(TextFile, TwoWaysOfOpening) {
    const std::string missing = testing::TempDir() + "/no-such-file.txt";
    EXPECT_EQ(TextFileReader::openQuiet(missing).readLine(), "");
    try {
        TextFileReader::open(missing);
        ADD_FAILURE() << "opened a missing file";
    } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), "File not found");
    }
    // A directory is no text file: strerror's text, not "File not found".
    EXPECT_THROW(TextFileReader::open(testing::TempDir()), Failure);
    EXPECT_EQ(TextFileReader::openQuiet(testing::TempDir()).readLine(), "");

    const std::string path = testing::TempDir() + "/lines.txt";
    // Binary mode keeps the CR LF as written, and the temporary stream closes the file before it
    // is opened for reading.
    std::ofstream(path, std::ios::binary) << "one\r\ntwo";
    auto reader = TextFileReader::open(path);
    EXPECT_EQ(reader.readLine(), "one");
    EXPECT_EQ(reader.readLine(), "two");
    EXPECT_TRUE(reader.atEnd());
    std::remove(path.c_str());
}

} // namespace
} // namespace plenx
