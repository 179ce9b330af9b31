// The compiler's check of printf-style arguments, with the rules of the
// printf the C library gives.  On mingw-w64 the C++ library takes the
// standard-conforming printf (with %zu, %lld, %hhu), whose rules are GNU's,
// not those of the system's msvcrt.
#pragma once

#include <cstdio>

#if defined(__MINGW_PRINTF_FORMAT)
#define CORVANE_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_argument)))
#else
#define CORVANE_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#endif
