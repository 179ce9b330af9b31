/*
 * Holds platform::Crc32 to fixed values and to zlib's crc32 over pseudo-random bytes, then checks
 * that Crc32Update carries a checksum from one piece of a buffer to the next. The tests share no
 * state.
 */
#include <zlib.h>

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "platform/crc32.h"

namespace {

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Crc32, KnownValues) {
  struct Case {
    std::string_view input;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::Crc32(Bytes(c.input)), c.crc) << c.input;
}

// Every length around the vector path's block sizes, at every alignment, must
// agree with zlib.
TEST(Crc32, MatchesZlibAtEveryLengthAndAlignment) {
  // The fixed seed gives the same bytes on every run, so a reported offset and length can be
  // reproduced.
  std::mt19937 rng(7);
  std::vector<uint8_t> buf(4096 + 16);
  for (auto& b : buf)
    b = static_cast<uint8_t>(rng());
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t len = 0; len <= 300; ++len) {
      const uint32_t expected =
          static_cast<uint32_t>(crc32(0, buf.data() + offset, static_cast<uInt>(len)));
      ASSERT_EQ(platform::Crc32({buf.data() + offset, len}), expected)
          << "offset " << offset << " length " << len;
    }
  }
  EXPECT_EQ(platform::Crc32({buf.data(), 4096}), static_cast<uint32_t>(crc32(0, buf.data(), 4096)));
}

TEST(Crc32, UpdateContinuesAcrossSplits) {
  std::vector<uint8_t> buf(1000);
  for (size_t i = 0; i < buf.size(); ++i)
    buf[i] = static_cast<uint8_t>(i * 31 + 7);
  const uint32_t whole = platform::Crc32(buf);
  // Splits 0 and 1000 leave one piece empty, and an empty piece must leave the running value as it
  // was. 63, 64 and 65 put the cut just before, on and just after a 64-byte boundary.
  for (size_t split : {0, 1, 63, 64, 65, 500, 999, 1000}) {
    const uint32_t first = platform::Crc32Update(0, {buf.data(), split});
    EXPECT_EQ(platform::Crc32Update(first, {buf.data() + split, buf.size() - split}), whole)
        << "split at " << split;
  }
}

}  // namespace
