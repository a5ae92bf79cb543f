/*
 * Splits a millisecond count into hours, minutes, seconds and hundredths, taking off the larger
 * units first, and joins them as two-digit fields.
 */
#include "server/ClockText.h"

#include "platform/Failure.h"

namespace plenx::server {

std::string Zero_comp(std::int32_t n) {
    if (n < 1) {
        return "00";
    }
    // 7 becomes "07" and 123 becomes "0123", then "23", so hours from 100 on lose their leading
    // digit.
    const std::string digits = "0" + std::to_string(n);
    return digits.substr(digits.size() - 2);
}

std::string Decode_Time(std::int32_t t) {
    const std::int32_t h = t / 3600000;
    const std::int32_t m = checkedSub(t / 60000, checkedMul(60, h));
    const std::int32_t s = checkedSub(checkedSub(t / 1000, checkedMul(60, m)), checkedMul(3600, h));
    const std::int32_t r =
        checkedSub(checkedSub(checkedSub(t, checkedMul(60000, m)), checkedMul(3600000, h)),
                   checkedMul(1000, s));
    // Cut, not rounded: 3723456 leaves 456 here and ends as "01:02:03.45".
    std::int32_t c = r / 10;
    if (checkedAdd(checkedAdd(h, m), s) == 0 && c < 5) {
        c = 0;
    }
    return Zero_comp(h) + ":" + Zero_comp(m) + ":" + Zero_comp(s) + "." + Zero_comp(c);
}

} // namespace plenx::server
