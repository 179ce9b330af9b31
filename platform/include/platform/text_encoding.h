// UTF-8, UTF-16 and UTF-32 conversions with validation.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD (one replacement
// per maximal ill-formed subpart, as Unicode recommends).
std::string SanitizeUtf8(std::string_view text);

// The longest prefix of `text` that is at most `max_bytes` long and does not
// end inside a UTF-8 sequence.
std::string_view TruncateUtf8(std::string_view text, size_t max_bytes);

// Strict conversions: nothing on ill-formed input (unpaired surrogates,
// invalid UTF-8, code points out of range).
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);
std::optional<std::u32string> Utf8ToUtf32(std::string_view text);
std::optional<std::string> Utf32ToUtf8(std::u32string_view text);

// Lenient conversions for text from outside (guest strings, device names):
// ill-formed input becomes U+FFFD.
std::u16string Utf8ToUtf16Lossy(std::string_view text);
std::string Utf16ToUtf8Lossy(std::u16string_view text);

}  // namespace platform
