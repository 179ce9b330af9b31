/*
 * Converts text between UTF-8, UTF-16 and UTF-32, and checks, repairs or shortens UTF-8. Two
 * walkers decode the input and hand each code point to a callback, which appends it in the target
 * encoding. In strict mode they stop at the first error, and the converters then return nothing;
 * otherwise U+FFFD stands in for the bad part. UTF-32 needs no decoding, only a range check for
 * each value.
 */
#include "platform/text_encoding.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code;
  size_t length;  // bytes consumed; for an ill-formed sequence, its maximal subpart
  bool ok;
};

// Decodes one scalar value at `s[i]` following Unicode's table of well-formed
// byte sequences (Table 3-7), so overlong forms and surrogates never decode.
Decoded DecodeUtf8(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const uint8_t lead = b(0);
  if (lead < 0x80) return {lead, 1, true};
  size_t need;
  // Limits for the second byte only; some lead bytes narrow them below.
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  char32_t code;
  // 0xC0 and 0xC1 are left out, since they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    // A smaller second byte would encode a value below 0x800, which fits in two bytes.
    if (lead == 0xE0) lo = 0xA0;
    // From 0xA0 on, the result would be a surrogate, 0xD800 to 0xDFFF.
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    // A larger second byte would go past 0x10FFFF.
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  for (size_t k = 1; k <= need; ++k) {
    // The text ends inside the sequence: the lead and the continuation bytes read so far count as
    // one error.
    if (i + k >= s.size()) return {kReplacement, k, false};
    const uint8_t c = b(k);
    const uint8_t min = k == 1 ? lo : 0x80;
    const uint8_t max = k == 1 ? hi : 0xBF;
    // The offending byte is not consumed, as it may start a character. E2 82 41 gives one
    // replacement for two bytes, then "A".
    if (c < min || c > max) return {kReplacement, k, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
    code = (code << 6) | (c & 0x3F);
  }
  return {code, need + 1, true};
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // U+1F600 leaves 0xF600, whose upper bits give 0xD83D and whose lower ten bits give 0xDE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

bool IsScalar(char32_t c) {
  return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

// Walks UTF-16 code units; `on_unit` gets each scalar value, or nothing for an
// unpaired surrogate.  Returns false at the first unpaired surrogate when
// `strict`.
template <typename F>
bool WalkUtf16(std::u16string_view s, bool strict, F&& on_code) {
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    // A high surrogate pairs only with a low one directly after it; the bounds test comes first so
    // that s[i + 1] exists.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      on_code(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (strict) return false;
      on_code(kReplacement);
    } else {
      on_code(u);
    }
  }
  return true;
}

template <typename F>
bool WalkUtf8(std::string_view s, bool strict, F&& on_code) {
  for (size_t i = 0; i < s.size();) {
    const Decoded d = DecodeUtf8(s, i);
    if (!d.ok && strict) return false;
    on_code(d.code);
    // The length is at least 1 even for an error, so the walk moves on.
    i += d.length;
  }
  return true;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  return WalkUtf8(text, true, [](char32_t) {});
}

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  // Only a first guess: a replacement takes three bytes and may stand for a single bad one, so the
  // result can outgrow the input.
  out.reserve(text.size());
  WalkUtf8(text, false, [&](char32_t c) { AppendUtf8(out, c); });
  return out;
}

std::string_view TruncateUtf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  const auto continuation = [&](size_t i) {
    return (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80;
  };
  // text[max_bytes] is the first byte cut off: if it continues a character,
  // that whole character goes.
  size_t end = max_bytes;
  // Steps back over at most three continuation bytes, the most a character has. Cutting "aé" (61
  // C3 A9) at 2 starts on A9, moves to C3 and keeps "a".
  for (int back = 0; end > 0 && back < 3 && continuation(end); ++back)
    --end;
  if (continuation(end)) return text.substr(0, max_bytes);  // not UTF-8 here: cut plainly
  return text.substr(0, end);
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input, as no character takes more UTF-16 units than UTF-8 bytes.
  out.reserve(text.size());
  if (!WalkUtf8(text, true, [&](char32_t c) { AppendUtf16(out, c); })) return std::nullopt;
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  if (!WalkUtf16(text, true, [&](char32_t c) { AppendUtf8(out, c); })) return std::nullopt;
  return out;
}

std::optional<std::u32string> Utf8ToUtf32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  if (!WalkUtf8(text, true, [&](char32_t c) { out += c; })) return std::nullopt;
  return out;
}

std::optional<std::string> Utf32ToUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // Surrogates and values above 0x10FFFF have no UTF-8 form, so one of them rejects the whole
    // text.
    if (!IsScalar(c)) return std::nullopt;
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToUtf16Lossy(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  WalkUtf8(text, false, [&](char32_t c) { AppendUtf16(out, c); });
  return out;
}

std::string Utf16ToUtf8Lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  WalkUtf16(text, false, [&](char32_t c) { AppendUtf8(out, c); });
  return out;
}

}  // namespace platform
