// Package keys: the slug's rules and the CRC register over it, with values
// worked out by hand and by an independent CRC-32 (the key is the complement
// of the usual CRC-32 of the slug).
#include "launcher/game_files/package_key.h"

#include <gtest/gtest.h>

namespace {

using launcher::PackageKey;
using launcher::PackageSlug;

TEST(PackageKey, SlugRules) {
  struct Case {
    std::u16string title;
    std::string slug;
  };
  const Case cases[] = {
      {u"", ""},
      {u"ABC", "abc"},
      {u"abc", "abc"},
      {u"Abc 1", "abc_1"},
      {u"Z-a.9~", "z_a_9_"},
      {u"\u00DCber", "_ber"},   // not folded outside ASCII
      {u"\u0141\u0041", "_a"},  // a unit whose low byte is a letter stays "_"
      {u"@[`{/:", "______"},    // the neighbours of the ranges
      {std::u16string(50, u'x'), std::string(42, 'x')},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PackageSlug(c.title), c.slug) << c.slug;
}

TEST(PackageKey, CrcRegisterWithoutFinalInversion) {
  EXPECT_EQ(PackageKey(u""), 0xFFFFFFFFu);
  EXPECT_EQ(PackageKey(u"ABC"), 0xCADBBE3Du);
  EXPECT_EQ(PackageKey(u"abc"), 0xCADBBE3Du);
  EXPECT_EQ(PackageKey(u"Abc 1"), 0x2ACC5D4Fu);
  EXPECT_EQ(PackageKey(u"\u00DCber"), 0xA007AFABu);
  EXPECT_EQ(PackageKey(std::u16string(42, u'x')), 0x34A083FDu);
  // Titles that agree in their first 42 units share the key.
  EXPECT_EQ(PackageKey(std::u16string(42, u'x') + u"tail one"),
            PackageKey(std::u16string(42, u'x') + u"another"));
}

}  // namespace
