#include "platform/inflate.h"

#include <cstring>
#include <limits>
#include <vector>

// Only the inflater of stb_image is used here; the rest stays unused and
// private to this file.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace platform {

std::optional<size_t> InflateRaw(std::span<const uint8_t> in, std::span<uint8_t> out) {
  constexpr size_t kLimit = static_cast<size_t>(std::numeric_limits<int>::max()) - 8;
  if (in.size() > kLimit || out.size() > kLimit) return std::nullopt;
  // The decoder reads up to 16 bits ahead for its next code and takes a
  // look-ahead past the end as damage, which can hit the final code of a
  // well-formed stream.  Zero padding makes the look-ahead harmless: nothing
  // after the final block is decoded, and a stream cut short still fails on
  // its length or checksum.
  constexpr size_t kPadding = 8;
  std::vector<char> padded(in.size() + kPadding, 0);
  if (!in.empty()) std::memcpy(padded.data(), in.data(), in.size());
  // The decoder wants an output buffer of at least one byte.
  char scratch = 0;
  char* dst = out.empty() ? &scratch : reinterpret_cast<char*>(out.data());
  const int dst_len = out.empty() ? 1 : static_cast<int>(out.size());
  const int n = stbi_zlib_decode_noheader_buffer(dst, dst_len, padded.data(),
                                                 static_cast<int>(padded.size()));
  if (n < 0 || static_cast<size_t>(n) > out.size()) return std::nullopt;
  return static_cast<size_t>(n);
}

}  // namespace platform
