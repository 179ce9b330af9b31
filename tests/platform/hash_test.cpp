#include <gtest/gtest.h>

#include <string_view>

#include "platform/hash.h"

namespace {

TEST(Xxh3, KnownValuesAndStreaming) {
  // XXH3-64 of the empty input with seed 0 is a published constant.
  EXPECT_EQ(platform::Xxh3(nullptr, 0), 0x2D06800538D394C2ull);

  const std::string_view text = "microcode words, guest pages and texture keys";
  const uint64_t whole = platform::Xxh3(text.data(), text.size());
  platform::Xxh3Stream stream;
  stream.Update(text.data(), 10);
  stream.Update(text.data() + 10, text.size() - 10);
  EXPECT_EQ(stream.Digest(), whole);
  EXPECT_NE(platform::Xxh3(text.data(), text.size(), 1), whole);
}

}  // namespace
