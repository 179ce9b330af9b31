#include "numbers.h"

#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace launcher::detail {
namespace {

// The options files use a point as decimal separator whatever the user's
// locale; a process-wide "C" locale object keeps the C library's rules.
locale_t CLocale() {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c_locale;
}

}  // namespace

std::optional<double> ParseDouble(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  const double v = ::strtod_l(copy.c_str(), &end, CLocale());
  if (end == copy.c_str() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const long long v = ::strtoll_l(copy.c_str(), &end, 10, CLocale());
  if (end == copy.c_str()) return std::nullopt;
  return static_cast<int64_t>(v);  // strtoll saturates at the 64-bit limits
}

}  // namespace launcher::detail
