// What every fuzz target shares: the entry point libFuzzer calls, a check that
// stops the run with its reason, and a small reader that turns the fuzzer's
// bytes into choices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace plenx::fuzz {

// Hands out the input front to back; once it runs dry every choice is zero.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size)
        : text_(reinterpret_cast<const char*>(data), size) {}

    bool empty() const { return text_.empty(); }
    std::uint8_t byte() {
        if (text_.empty()) {
            return 0;
        }
        const auto b = static_cast<std::uint8_t>(text_.front());
        text_.remove_prefix(1);
        return b;
    }
    std::int32_t int32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | byte();
        }
        return static_cast<std::int32_t>(v);
    }
    // Up to `max` bytes, the length chosen by the input.
    std::string text(std::size_t max) {
        const std::size_t wanted = byte() % (max + 1);
        const std::size_t n = std::min(wanted, text_.size());
        std::string out(text_.substr(0, n));
        text_.remove_prefix(n);
        return out;
    }
    std::string rest() {
        std::string out(text_);
        text_ = {};
        return out;
    }

private:
    std::string_view text_;
};

} // namespace plenx::fuzz
