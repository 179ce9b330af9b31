// The printf conversions of a text, so that a translation can be held to the
// conversions of the text it translates: a format call passes the arguments
// the English text names, and a translation that asked for others would read
// past them or misread them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace launcher {

// The length of the conversion that begins with the '%' at `text[at]`:
// "%" [flags -+ #0'] [width digits or *] ["." precision digits or *]
// [length hh h l ll j z t L] conversion (diouxXeEfFgGaAcspn, or "%" for "%%").
// 0 when the '%' begins no conversion (a per-cent sign written as a word, as
// in "77 % of").
constexpr size_t PrintfConversionLength(std::string_view text, size_t at) {
  size_t i = at + 1;
  const auto is = [&](std::string_view set) {
    return i < text.size() && set.find(text[i]) != std::string_view::npos;
  };
  const auto skip_count = [&] {  // a width or a precision
    if (is("*")) {
      ++i;
    } else {
      while (is("0123456789"))
        ++i;
    }
  };
  if (i < text.size() && text[i] == '%') return 2;
  while (is("-+ #0'"))
    ++i;
  skip_count();
  if (is(".")) {
    ++i;
    skip_count();
  }
  if (is("hl")) {
    const char first = text[i++];
    if (i < text.size() && text[i] == first) ++i;
  } else if (is("jztL")) {
    ++i;
  }
  if (!is("diouxXeEfFgGaAcspn")) return 0;
  return i + 1 - at;
}

// Whether every '%' of the text begins a conversion. A text that is not a
// format is only ever shown as it stands.
constexpr bool IsPrintfFormat(std::string_view text) {
  for (size_t at = text.find('%'); at != std::string_view::npos;) {
    const size_t length = PrintfConversionLength(text, at);
    if (length == 0) return false;
    at = text.find('%', at + length);
  }
  return true;
}

// Whether two texts take the same arguments: both are formats with the same
// conversions ("%%" included) in the same order, written the same way, or
// neither is a format.
constexpr bool SamePrintfConversions(std::string_view a, std::string_view b) {
  const bool a_is_format = IsPrintfFormat(a);
  if (a_is_format != IsPrintfFormat(b)) return false;
  if (!a_is_format) return true;
  size_t at_a = a.find('%');
  size_t at_b = b.find('%');
  while (at_a != std::string_view::npos && at_b != std::string_view::npos) {
    const size_t length_a = PrintfConversionLength(a, at_a);
    const size_t length_b = PrintfConversionLength(b, at_b);
    if (a.substr(at_a, length_a) != b.substr(at_b, length_b)) return false;
    at_a = a.find('%', at_a + length_a);
    at_b = b.find('%', at_b + length_b);
  }
  return at_a == at_b;  // both npos
}

// The conversions of a format in order ("%s", "%5.2f", "%%"); nothing when the
// text is not a format.
inline std::optional<std::vector<std::string_view>> PrintfConversions(std::string_view text) {
  if (!IsPrintfFormat(text)) return std::nullopt;
  std::vector<std::string_view> conversions;
  for (size_t at = text.find('%'); at != std::string_view::npos;) {
    const size_t length = PrintfConversionLength(text, at);
    conversions.push_back(text.substr(at, length));
    at = text.find('%', at + length);
  }
  return conversions;
}

}  // namespace launcher
