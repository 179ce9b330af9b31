/*
 * Checks loads and stores in both byte orders at run time, some at odd addresses, and the byte
 * swap at compile time, where a wrong result stops the build.
 */
#include <gtest/gtest.h>

#include "platform/byte_order.h"

namespace {

TEST(ByteOrder, BigEndianLoadsAndStores) {
  const uint8_t bytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFF};
  // Unaligned on purpose: +1.
  EXPECT_EQ(platform::LoadBE<uint16_t>(bytes + 1), 0x2345u);
  EXPECT_EQ(platform::LoadBE<uint32_t>(bytes + 1), 0x23456789u);
  EXPECT_EQ(platform::LoadBE<uint64_t>(bytes), 0x0123456789ABCDEFull);
  // Reads EF FF, the last two of the nine bytes; the top bit is set, so the signed result is
  // -4097.
  EXPECT_EQ(platform::LoadBE<int16_t>(bytes + 7), static_cast<int16_t>(0xEFFF));
  EXPECT_EQ(platform::LoadLE<uint32_t>(bytes), 0x67452301u);

  uint8_t out[8] = {};
  platform::StoreBE<uint32_t>(out + 1, 0xDEADBEEFu);
  EXPECT_EQ(out[1], 0xDE);
  EXPECT_EQ(out[4], 0xEF);
  platform::StoreLE<uint16_t>(out, 0x1234);
  EXPECT_EQ(out[0], 0x34);
  EXPECT_EQ(out[1], 0x12);

  platform::StoreBEFloat(out, 1.0f);
  EXPECT_EQ(platform::LoadBE<uint32_t>(out), 0x3F800000u);
  EXPECT_EQ(platform::LoadBEFloat(out), 1.0f);
}

static_assert(platform::ByteSwap<uint32_t>(0x11223344u) == 0x44332211u);
static_assert(platform::ByteSwap<uint16_t>(0xA1B2) == 0xB2A1);

}  // namespace
