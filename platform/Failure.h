// The programs' one failure type, thrown with the message the operator sees;
// only the handler guard (Report.h) catches it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plenx {

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}

    // The same failure with one more line for standard error, written after
    // the report: where it happened, in the user's terms.
    Failure withContext(std::string context) const {
        Failure out(*this);
        out.context_ = std::move(context);
        return out;
    }
    const std::string& context() const { return context_; }

    static Failure invalidInteger(std::string_view text);
    static Failure rangeCheck();
    static Failure integerOverflow();
    static Failure listIndex(std::int64_t index);
    static Failure divisionByZero();
    static Failure fileNotFound();
    // An I/O failure with errno: "File not found" for ENOENT, else strerror's text.
    static Failure fromErrno(int error);
    static Failure socketError(std::string_view text, int code, std::string_view api);
    static Failure asyncSocketError(int code);
    static Failure noAddress();

private:
    std::string context_;
};

namespace msg {
inline constexpr const char* kAppTitle = "Sound Plenx";
inline constexpr const char* kRangeCheck = "Range check error";
inline constexpr const char* kIntegerOverflow = "Integer overflow";
inline constexpr const char* kDivisionByZero = "Floating point division by zero";
inline constexpr const char* kFileNotFound = "File not found";
inline constexpr const char* kNoAddress = "No address specified";
} // namespace msg

// The console's checked 32-bit arithmetic and table index test.
std::int32_t checkedAdd(std::int32_t a, std::int32_t b);
std::int32_t checkedSub(std::int32_t a, std::int32_t b);
std::int32_t checkedMul(std::int32_t a, std::int32_t b);
std::int32_t checkedRange(std::int32_t value, std::int32_t low, std::int32_t high);

} // namespace plenx
