/*
 * Builds the programs' failures with fixed wording, and does 32-bit arithmetic that throws one
 * instead of wrapping. The factories only return a Failure; throwing is left to the caller, as the
 * checked functions at the end do.
 */
#include "platform/Failure.h"

#include <cerrno>
#include <cstring>

namespace plenx {

namespace {
// The pattern must hold "%s"; the first one is replaced, and a "%" inside the value has no effect.
std::string format(std::string_view pattern, std::string_view value) {
    std::string out;
    const auto at = pattern.find("%s");
    out.append(pattern.substr(0, at));
    out.append(value);
    out.append(pattern.substr(at + 2));
    return out;
}
} // namespace

Failure Failure::invalidInteger(std::string_view text) {
    return Failure(format("'%s' is not a valid integer value", text));
}
Failure Failure::rangeCheck() {
    return Failure(msg::kRangeCheck);
}
Failure Failure::integerOverflow() {
    return Failure(msg::kIntegerOverflow);
}
Failure Failure::listIndex(std::int64_t index) {
    return Failure("List index out of bounds (" + std::to_string(index) + ")");
}
Failure Failure::divisionByZero() {
    return Failure(msg::kDivisionByZero);
}
Failure Failure::fileNotFound() {
    return Failure(msg::kFileNotFound);
}
Failure Failure::fromErrno(int error) {
    if (error == ENOENT) {
        return fileNotFound();
    }
    return Failure(std::strerror(error));
}
// For "Connection refused", 111 and "connect" the text is "Socket error: Connection refused (111),
// on API 'connect'".
Failure Failure::socketError(std::string_view text, int code, std::string_view api) {
    std::string out = "Socket error: ";
    out.append(text);
    out += " (" + std::to_string(code) + "), on API '";
    out.append(api);
    out += "'";
    return Failure(out);
}
Failure Failure::asyncSocketError(int code) {
    return Failure("Asynchronous socket error " + std::to_string(code));
}
Failure Failure::noAddress() {
    return Failure(msg::kNoAddress);
}

// The builtin tells whether the exact sum fits in 32 bits: 2147483647 + 1 throws, where plain
// signed addition would be undefined.
std::int32_t checkedAdd(std::int32_t a, std::int32_t b) {
    std::int32_t r;
    if (__builtin_add_overflow(a, b, &r)) {
        throw Failure::integerOverflow();
    }
    return r;
}
std::int32_t checkedSub(std::int32_t a, std::int32_t b) {
    std::int32_t r;
    if (__builtin_sub_overflow(a, b, &r)) {
        throw Failure::integerOverflow();
    }
    return r;
}
// 65536 * 32768 is 2147483648, one above the largest value, and throws.
std::int32_t checkedMul(std::int32_t a, std::int32_t b) {
    std::int32_t r;
    if (__builtin_mul_overflow(a, b, &r)) {
        throw Failure::integerOverflow();
    }
    return r;
}
// Both bounds are allowed: with 0 and 5, a value of 5 is returned and 6 throws.
std::int32_t checkedRange(std::int32_t value, std::int32_t low, std::int32_t high) {
    if (value < low || value > high) {
        throw Failure::rangeCheck();
    }
    return value;
}

} // namespace plenx
