/*
 * Parses numbers by the rules of the "C" locale whatever locale the process has set, so "1.5" is
 * read whole even where a comma marks decimals.
 */
#include "platform/c_numbers.h"

#include <locale.h>

#include <cstdlib>

namespace platform {
namespace {

// One process-wide "C" locale object.
locale_t CLocale() {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c_locale;
}

}  // namespace

double StrtodC(const char* text, char** end) {
  return ::strtod_l(text, end, CLocale());
}

long long StrtollC(const char* text, char** end, int base) {
  return ::strtoll_l(text, end, base, CLocale());
}

}  // namespace platform
