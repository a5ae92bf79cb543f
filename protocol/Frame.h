// Frames on the wire ("<", text, ">") and the matching of their keywords.
#pragma once

#include <string>
#include <string_view>

namespace plenx {

inline std::string makeFrame(std::string_view text) {
    std::string frame;
    frame.reserve(text.size() + 2);
    frame.push_back('<');
    frame.append(text);
    frame.push_back('>');
    return frame;
}

// Whole match: the frame text equals the keyword, byte for byte.
inline bool matchWhole(std::string_view text, std::string_view keyword) {
    return text == keyword;
}

// Leading match: the frame text begins with the keyword, whatever follows.
inline bool matchLeading(std::string_view text, std::string_view keyword) {
    return text.substr(0, keyword.size()) == keyword;
}

// The frame text from 1-based character position `position` to its end;
// empty when the text is shorter.
inline std::string_view paramFrom(std::string_view text, std::size_t position) {
    return position - 1 < text.size() ? text.substr(position - 1) : std::string_view{};
}

// A two-part parameter text split at its first blank. Without a blank the
// first part is empty and the second is the whole text.
struct SplitParam {
    std::string_view first;
    std::string_view rest;
};

inline SplitParam splitAtFirstBlank(std::string_view param) {
    const auto blank = param.find(' ');
    if (blank == std::string_view::npos) {
        return {std::string_view{}, param};
    }
    return {param.substr(0, blank), param.substr(blank + 1)};
}

} // namespace plenx
