// Numbers read from text by the C library's rules in the "C" locale, whatever
// locale the user chose (files that fix a point as the decimal separator).
#pragma once

namespace platform {

// As std::strtod and std::strtoll, in the "C" locale.
double StrtodC(const char* text, char** end);
long long StrtollC(const char* text, char** end, int base);

}  // namespace platform
