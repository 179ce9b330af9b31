/*
 * Checks raw inflating against streams that zlib itself packs, over many sizes and levels, and
 * checks that bad streams and too small buffers are refused. Deflate makes the packed input for
 * both tests, and the random generator's fixed seed gives the same data on each run.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/inflate.h"

namespace {

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int level) {
  z_stream z{};
  // Negative window bits make zlib write bare deflate data, with no header or checksum around it;
  // 15 is the 32 KiB window.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Streams whose final code ends right at the last input byte are where a
// decoder's look-ahead runs past the end; many sizes and levels hit it.
TEST(InflateRaw, RoundTripsZlibStreamsOfManySizes) {
  std::mt19937 rng(3);
  for (size_t size : {0, 1, 10, 100, 1000, 32767, 32768, 40000, 100000, 300000}) {
    for (int level : {0, 1, 6, 9}) {
      std::vector<uint8_t> data(size);
      // About one byte in seven is random and the rest are 'x', which gives both literals and
      // repeats.
      for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(rng() % 7 == 0 ? rng() : 'x');
      const std::vector<uint8_t> packed = Deflate(data, level);
      std::vector<uint8_t> out(size);
      const auto n = platform::InflateRaw(packed, out);
      ASSERT_TRUE(n.has_value()) << "size " << size << " level " << level;
      EXPECT_EQ(*n, size);
      EXPECT_EQ(out, data) << "size " << size << " level " << level;
    }
  }
}

TEST(InflateRaw, RefusesMoreOutputThanTheBufferAndDamage) {
  const std::vector<uint8_t> data(5000, 'a');
  const std::vector<uint8_t> packed = Deflate(data, 6);
  // One byte less than the 5000 the stream unpacks to.
  std::vector<uint8_t> small(4999);
  EXPECT_FALSE(platform::InflateRaw(packed, small).has_value());
  // The low three bits of 0xFF announce a final block of the reserved type 3, which no valid
  // stream has.
  const std::vector<uint8_t> garbage = {0xFF, 0xFF, 0xFF, 0xFF};
  std::vector<uint8_t> out(100);
  EXPECT_FALSE(platform::InflateRaw(garbage, out).has_value());
}

}  // namespace
