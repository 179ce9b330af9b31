// The text forms of option values, shared by every option definition and by
// the registry's typed queries.
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "duv/cvar_define.h"

namespace duv::cvar {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Decimal digits from the start of `digits` up to the first other character;
// none when there is no digit or the value exceeds `limit`.
std::optional<uint64_t> ParseDigits(std::string_view digits, uint64_t limit) {
  if (digits.empty() || !IsDigit(digits.front())) return std::nullopt;
  // "0x1F" would otherwise read as 0: a hexadecimal text is refused instead of
  // silently setting a value the writer did not mean.
  if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) break;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

bool ParseBoolText(std::string_view text) {
  return text == "1" || text == "yes" || text == "true";
}

std::string FormatBoolText(bool value) {
  return value ? "true" : "false";
}

std::optional<int32_t> ParseInt32Text(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 31;
  const auto magnitude = ParseDigits(text, negative ? kMagnitudeLimit : kMagnitudeLimit - 1);
  if (!magnitude) return std::nullopt;
  const int64_t value =
      negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
  return static_cast<int32_t>(value);
}

std::string FormatInt32Text(int32_t value) {
  return std::to_string(value);
}

std::optional<uint32_t> ParseUint32Text(std::string_view text) {
  const auto value = ParseDigits(text, std::numeric_limits<uint32_t>::max());
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

std::string FormatUint32Text(uint32_t value) {
  return std::to_string(value);
}

std::optional<int64_t> ParseInt64Text(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  constexpr uint64_t kMagnitudeLimit = uint64_t{1} << 63;
  const auto magnitude = ParseDigits(text, negative ? kMagnitudeLimit : kMagnitudeLimit - 1);
  if (!magnitude) return std::nullopt;
  // Negating in unsigned arithmetic reaches -2^63 without overflow.
  return negative ? static_cast<int64_t>(0 - *magnitude) : static_cast<int64_t>(*magnitude);
}

std::optional<uint64_t> ParseUint64Text(std::string_view text) {
  return ParseDigits(text, std::numeric_limits<uint64_t>::max());
}

int32_t ParseIntText(std::string_view text, bool hex) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (text.starts_with("0x")) {
    text.remove_prefix(2);
    hex = true;
  }
  if (text.ends_with('h')) {
    text.remove_suffix(1);
    hex = true;
  }
  const bool inner_negative = text.starts_with('-');
  if (inner_negative) text.remove_prefix(1);
  const int base = hex ? 16 : 10;
  int64_t magnitude = 0;
  bool any_digit = false;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) break;
    any_digit = true;
    magnitude = magnitude * base + digit;
    if (magnitude > (int64_t{1} << 31)) return 0;
  }
  if (!any_digit) return 0;
  int64_t value = inner_negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return 0;
  // Both signs cancel; the result must still fit ("--2147483648" does not).
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  return static_cast<int32_t>(value);
}

std::optional<double> ParseDoubleText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // strtod needs a terminated text; the copy also keeps an embedded NUL from
  // ending the text early unnoticed (the length check below refuses it).
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  const auto consumed = static_cast<std::size_t>(end - copy.c_str());
  if (consumed == 0 || consumed != copy.size()) return std::nullopt;
  return value;
}

std::string FormatDoubleText(double value) {
  char small[64];
  const int length = std::snprintf(small, sizeof small, "%f", value);
  if (length < 0) return {};
  if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, length);
  // Values of 1e57 and above do not fit: "%f" writes every integer digit.
  std::string large(static_cast<std::size_t>(length), '\0');
  std::snprintf(large.data(), large.size() + 1, "%f", value);
  return large;
}

}  // namespace duv::cvar
