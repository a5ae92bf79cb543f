// The integer parse against a reference built on std::from_chars: the same
// texts are accepted with the same values, every refusal carries the Failure
// message with the text as given, and written numbers read back unchanged.
#include "platform/Failure.h"
#include "protocol/NumberText.h"
#include "tests/fuzz/FuzzCheck.h"

#include <charconv>
#include <optional>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::optional<std::int32_t> reference(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    const char* end = text.data() + text.size();
    if (!text.empty() && text.front() == '$') {
        const auto digits = text.substr(1);
        std::uint32_t value = 0;
        // from_chars would take a sign; a hex number has none.
        if (digits.empty() || digits.size() > 8 || digits.front() == '-' || digits.front() == '+') {
            return std::nullopt;
        }
        const auto [ptr, ec] = std::from_chars(digits.data(), end, value, 16);
        if (ec != std::errc{} || ptr != end) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(value);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || !isDigit(text.front())) {
            return std::nullopt;
        }
    }
    std::int32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    if (ec != std::errc{} || ptr != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto expected = reference(text);
    try {
        const std::int32_t value = plenx::parseNumber(text);
        FUZZ_CHECK(expected && *expected == value);
        FUZZ_CHECK(plenx::parseNumber(plenx::numberText(value)) == value);
    } catch (const plenx::Failure& failure) {
        FUZZ_CHECK(!expected);
        // what() is a C string: a text with a NUL byte in it ends there.
        const std::string message = "'" + std::string(text) + "' is not a valid integer value";
        FUZZ_CHECK(std::string(failure.what()) == message.c_str());
    }
    return 0;
}
