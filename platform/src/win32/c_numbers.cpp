/*
 * Parses numbers by the rules of the C locale, whatever locale the process has set, through one
 * locale object created on first use.
 */
#include "platform/c_numbers.h"

#include <locale.h>

#include <cstdlib>

namespace platform {
namespace {

_locale_t CLocale() {
  static const _locale_t c_locale = _create_locale(LC_ALL, "C");
  return c_locale;
}

}  // namespace

double StrtodC(const char* text, char** end) {
  return _strtod_l(text, end, CLocale());
}

long long StrtollC(const char* text, char** end, int base) {
  return _strtoi64_l(text, end, base, CLocale());
}

}  // namespace platform
