// The booster's choice of lines in "process.txt", from random file contents
// and keys, against a split of each line into its tab-separated fields; and the
// command that "nice.bat" then runs: always the batch file under /bin/sh, the
// parameter text only ever as its arguments.
#include "platform/ShellOpen.h"
#include "platform/TextFile.h"
#include "server/NiceParameters.h"
#include "server/Texts.h"
#include "tests/fuzz/FuzzCheck.h"

#include <vector>

namespace {

std::vector<std::string> fields(std::string_view line) {
    std::vector<std::string> out(1);
    for (const char c : line) {
        if (c == '\t') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

std::optional<std::string> reference(std::string_view line, std::string_view key) {
    const auto f = fields(line);
    bool selected = false;
    for (std::size_t i = 1; i < f.size(); ++i) {
        // A tab then the key: the key may run on past this field's end.
        std::string after = f[i];
        for (std::size_t j = i + 1; j < f.size() && after.size() < key.size(); ++j) {
            after += '\t' + f[j];
        }
        selected |= after.starts_with(key);
    }
    if (!selected) {
        return std::nullopt;
    }
    return (f.size() > 2 ? f[1] : std::string()) + " HIGH";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    plenx::fuzz::Bytes in(data, size);
    const std::uint8_t choice = in.byte();
    const std::string key = choice == 0   ? plenx::server::kServerKey
                            : choice == 1 ? plenx::server::kClientKey
                                          : in.text(16);
    const std::string batch = "/demo/PlenxDemo/nice.bat";
    auto list = plenx::TextFileReader::fromText(in.rest());
    while (!list.atEnd()) {
        const std::string line = list.readLine();
        const auto params = plenx::server::niceParameters(line, key);
        FUZZ_CHECK(params == reference(line, key));
        if (!params) {
            continue;
        }
        const auto argv = plenx::shellCommand(batch, *params);
        FUZZ_CHECK(argv.size() >= 2 && argv[0] == "/bin/sh" && argv[1] == batch);
        std::string joined;
        for (std::size_t i = 2; i < argv.size(); ++i) {
            FUZZ_CHECK(!argv[i].empty() && argv[i].find(' ') == std::string::npos);
            joined += argv[i];
        }
        std::string unblanked = *params;
        std::erase(unblanked, ' ');
        FUZZ_CHECK(joined == unblanked && argv.back() == "HIGH");
    }
    return 0;
}
