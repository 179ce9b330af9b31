#include "platform/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace platform {

std::optional<size_t> InflateRaw(std::span<const uint8_t> in, std::span<uint8_t> out) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  constexpr size_t kChunk = std::numeric_limits<uInt>::max();
  size_t in_at = 0;
  size_t out_at = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    // The stream's counters are 32 bits wide: larger buffers go in pieces.
    const size_t in_piece = std::min(kChunk, in.size() - in_at);
    const size_t out_piece = std::min(kChunk, out.size() - out_at);
    z.next_in = const_cast<Bytef*>(in.data() + in_at);
    z.avail_in = static_cast<uInt>(in_piece);
    // The stream wants an output pointer even where nothing may be written.
    uint8_t scratch = 0;
    z.next_out = out.empty() ? &scratch : out.data() + out_at;
    z.avail_out = static_cast<uInt>(out_piece);
    status = inflate(&z, Z_NO_FLUSH);
    in_at += in_piece - z.avail_in;
    out_at += out_piece - z.avail_out;
    // Z_BUF_ERROR: no progress possible, as the input ended early or the
    // output is full while the stream goes on.
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return out_at;
}

}  // namespace platform
