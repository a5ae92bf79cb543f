// The playing clock's text: hh:mm:ss.cc from a number of milliseconds.
#pragma once

#include <cstdint>
#include <string>

namespace plenx::server {

// Two characters: "00" below 1, else the last two digits with a leading zero.
std::string Zero_comp(std::int32_t n);

// "hh:mm:ss.cc"; within the first second the hundredths stay 0 below 50 ms.
std::string Decode_Time(std::int32_t t);

} // namespace plenx::server
