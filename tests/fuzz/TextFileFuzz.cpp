// The text-file reader against a reference split: lines end at a carriage
// return (a line feed right after it belongs to the line end), byte 26 ends the
// file, reading past the end gives empty lines; the same bytes read from a
// file on disk give the same lines.
#include "platform/TextFile.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> reference(std::string_view text) {
    text = text.substr(0, text.find('\x1a'));
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            line += text[i];
            continue;
        }
        lines.push_back(std::move(line));
        line.clear();
        if (i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> readAll(plenx::TextFileReader reader, std::size_t expected) {
    std::vector<std::string> lines;
    while (!reader.atEnd()) {
        FUZZ_CHECK(lines.size() < expected); // each line moves the reader on
        lines.push_back(reader.readLine());
    }
    for (int i = 0; i < 3; ++i) {
        FUZZ_CHECK(reader.readLine().empty() && reader.atEnd());
    }
    return lines;
}

std::string scratchFile() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/plenx_textfile_fuzz." + std::to_string(getpid());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto expected = reference(text);
    FUZZ_CHECK(readAll(plenx::TextFileReader::fromText(text), expected.size()) == expected);

    static const std::string path = scratchFile();
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        FUZZ_CHECK(std::fwrite(text.data(), 1, text.size(), f) == text.size());
        std::fclose(f);
        FUZZ_CHECK(readAll(plenx::TextFileReader::open(path), expected.size()) == expected);
        FUZZ_CHECK(readAll(plenx::TextFileReader::openQuiet(path), expected.size()) == expected);
        std::remove(path.c_str());
    }
    return 0;
}
