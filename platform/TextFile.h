// Line-by-line reading of the programs' text files ("tonbreq.ini", "process.txt").
// A carriage return ends a line and a line feed right after it belongs to that
// line end; a line feed alone is an ordinary character; byte 26 ends the file;
// reading past the end gives empty lines.
#pragma once

#include <string>

namespace plenx {

class TextFileReader {
public:
    // Errors not raised: a missing or unreadable file reads as empty lines.
    static TextFileReader openQuiet(const std::string& path);
    // Raises "File not found", or strerror's text for another cause.
    static TextFileReader open(const std::string& path);
    // From bytes already in memory.
    static TextFileReader fromText(std::string text);

    bool atEnd() const { return pos_ >= text_.size(); }
    std::string readLine();

private:
    explicit TextFileReader(std::string text);
    std::string text_; // cut at the first byte 26
    std::size_t pos_ = 0;
};

} // namespace plenx
