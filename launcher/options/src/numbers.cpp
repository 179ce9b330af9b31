#include "numbers.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/c_numbers.h"

// The options files use a point as decimal separator whatever the user's
// locale: the numbers are read in the "C" locale.
namespace launcher::detail {

std::optional<double> ParseDouble(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  const double v = platform::StrtodC(copy.c_str(), &end);
  if (end == copy.c_str() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseInt64(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const long long v = platform::StrtollC(copy.c_str(), &end, 10);
  if (end == copy.c_str()) return std::nullopt;
  return static_cast<int64_t>(v);  // strtoll saturates at the 64-bit limits
}

}  // namespace launcher::detail
