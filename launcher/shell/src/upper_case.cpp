// Upper case without the C library's locale: a table of the simple (one to
// one) upper-case mappings of the scripts the launcher can show.
#include <algorithm>
#include <array>

#include "launcher/shell/ui_text.h"
#include "platform/text_encoding.h"

namespace launcher {
namespace {

enum class Step : uint8_t {
  kDelta,      // every code point of the range moves by `delta`
  kOddLower,   // pairs (upper even, lower odd): odd ones move down by one
  kEvenLower,  // pairs (upper odd, lower even): even ones move down by one
};

struct CaseRange {
  char32_t first;
  char32_t last;
  Step step;
  int delta;
};

constexpr std::array<CaseRange, 35> kUpperCase{{
    {0x0061, 0x007A, Step::kDelta, -32},
    {0x00B5, 0x00B5, Step::kDelta, 0x039C - 0x00B5},
    {0x00E0, 0x00F6, Step::kDelta, -32},
    {0x00F8, 0x00FE, Step::kDelta, -32},
    {0x00FF, 0x00FF, Step::kDelta, 0x0178 - 0x00FF},
    {0x0100, 0x012F, Step::kOddLower, 0},
    {0x0131, 0x0131, Step::kDelta, 0x0049 - 0x0131},
    {0x0132, 0x0137, Step::kOddLower, 0},
    {0x0139, 0x0148, Step::kEvenLower, 0},
    {0x014A, 0x0177, Step::kOddLower, 0},
    {0x0179, 0x017E, Step::kEvenLower, 0},
    {0x017F, 0x017F, Step::kDelta, 0x0053 - 0x017F},
    {0x0180, 0x0180, Step::kDelta, 0x0243 - 0x0180},
    {0x01CD, 0x01DC, Step::kEvenLower, 0},
    {0x01DE, 0x01EF, Step::kOddLower, 0},
    {0x01F8, 0x021F, Step::kOddLower, 0},
    {0x0222, 0x0233, Step::kOddLower, 0},
    {0x03AC, 0x03AC, Step::kDelta, 0x0386 - 0x03AC},
    {0x03AD, 0x03AF, Step::kDelta, 0x0388 - 0x03AD},
    {0x03B1, 0x03C1, Step::kDelta, -32},
    {0x03C2, 0x03C2, Step::kDelta, 0x03A3 - 0x03C2},
    {0x03C3, 0x03CB, Step::kDelta, -32},
    {0x03CC, 0x03CC, Step::kDelta, 0x038C - 0x03CC},
    {0x03CD, 0x03CE, Step::kDelta, 0x038E - 0x03CD},
    {0x0430, 0x044F, Step::kDelta, -32},
    {0x0450, 0x045F, Step::kDelta, -80},
    {0x0460, 0x0481, Step::kOddLower, 0},
    {0x048A, 0x04BF, Step::kOddLower, 0},
    {0x04C1, 0x04CE, Step::kEvenLower, 0},
    {0x04CF, 0x04CF, Step::kDelta, 0x04C0 - 0x04CF},
    {0x04D0, 0x052F, Step::kOddLower, 0},
    {0x1E00, 0x1E95, Step::kOddLower, 0},
    {0x1EA0, 0x1EFF, Step::kOddLower, 0},
    {0x2170, 0x217F, Step::kDelta, -16},
    {0xFF41, 0xFF5A, Step::kDelta, -32},
}};

char32_t UpperCase(char32_t c) {
  const auto* range = std::find_if(kUpperCase.begin(), kUpperCase.end(),
                                   [c](const CaseRange& r) { return c >= r.first && c <= r.last; });
  if (range == kUpperCase.end()) return c;
  switch (range->step) {
    case Step::kDelta:
      return static_cast<char32_t>(static_cast<int>(c) + range->delta);
    case Step::kOddLower:
      return (c & 1) != 0 ? c - 1 : c;
    case Step::kEvenLower:
      return (c & 1) == 0 ? c - 1 : c;
  }
  return c;
}

}  // namespace

std::string ToUpper(std::string_view text) {
  std::u32string wide = platform::Utf8ToUtf32(platform::SanitizeUtf8(text)).value_or(U"");
  for (char32_t& c : wide)
    c = UpperCase(c);
  return platform::Utf32ToUtf8(wide).value_or(std::string());
}

}  // namespace launcher
