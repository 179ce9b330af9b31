/*
 * Pins down how release tags become version numbers, how two versions compare, and how a list of
 * releases is searched. The tables feed tags through ParseVersion and compare the fields or the
 * result of IsNewer; ListOf builds an UpdateCheck by hand, so the searches run without a network.
 */
#include <gtest/gtest.h>

#include "launcher/updates/releases.h"

namespace launcher {
namespace {

TEST(ReleaseVersions, ParseTable) {
  struct Case {
    const char* tag;
    int major, minor, patch;
    bool valid, suffix;
  };
  // A valid version needs a major and a minor number: "1" and "1..2" keep their major 1 but are
  // not valid. A missing patch counts as 0, and what follows the third number is ignored. The
  // suffix flag is independent of validity, as "-1.2" shows.
  const Case cases[] = {
      {"v1.2.3", 1, 2, 3, true, false},
      {"V0.2", 0, 2, 0, true, false},
      {"0.2.0", 0, 2, 0, true, false},
      {"1.2.3-beta", 1, 2, 3, true, true},
      {"v1.2-rc1", 1, 2, 0, true, true},
      {"1", 1, 0, 0, false, false},
      {"release-1.2", 0, 0, 0, false, false},
      {"1.2.3.4", 1, 2, 3, true, false},
      {"1.2.", 1, 2, 0, true, false},
      {"1..2", 1, 0, 0, false, false},
      {"", 0, 0, 0, false, false},
      {"v", 0, 0, 0, false, false},
      {"-1.2", 0, 0, 0, false, true},
      {"v10.0.0", 10, 0, 0, true, false},
      // Digits are taken while the value is below 100000: a huge number is
      // split instead of overflowing.
      {"1234567.8", 123456, 0, 0, false, false},
      {"nightly", 0, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    const ReleaseVersion v = ParseVersion(c.tag);
    EXPECT_EQ(v.major, c.major) << c.tag;
    EXPECT_EQ(v.minor, c.minor) << c.tag;
    EXPECT_EQ(v.patch, c.patch) << c.tag;
    EXPECT_EQ(v.valid, c.valid) << c.tag;
    EXPECT_EQ(v.suffix, c.suffix) << c.tag;
  }
}

TEST(ReleaseVersions, Order) {
  struct Case {
    const char* a;
    const char* b;
    bool a_newer;
  };
  // With equal numbers, a version without a suffix is newer than one with it. Equal versions are
  // not newer either way, so the same release is not offered again.
  const Case cases[] = {
      {"v10.0.0", "v9.9.9", true},  // numbers, not text
      {"0.3.0", "0.2.9", true},
      {"0.3.0", "0.3.0-beta", true},
      {"0.3.0-beta", "0.3.0", false},
      {"0.3.0-beta", "0.3.0-rc", false},  // the text after '-' does not count
      {"0.3.0", "0.3.0", false},
      {"1.0", "1.0.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNewer(ParseVersion(c.a), ParseVersion(c.b)), c.a_newer) << c.a << " vs " << c.b;
  }
}

UpdateCheck ListOf(std::initializer_list<const char*> tags) {
  UpdateCheck check;
  check.ok = true;
  for (const char* tag : tags) {
    Release r;
    r.tag = tag;
    r.version = ParseVersion(tag);
    check.releases.push_back(r);
  }
  return check;
}

TEST(ReleaseVersions, NewerAndFindRelease) {
  // The temporary list lives until the comparison has run, so a pointer into it can still be read
  // here.
  EXPECT_EQ(ListOf({"v0.3.0", "v0.2.0"}).NewerRelease(ParseVersion("0.2.0"))->tag, "v0.3.0");
  EXPECT_EQ(ListOf({"v0.2.0"}).NewerRelease(ParseVersion("0.2.0")), nullptr);
  EXPECT_EQ(ListOf({}).NewerRelease(ParseVersion("0.2.0")), nullptr);
  EXPECT_EQ(ListOf({"v0.3.0"}).NewerRelease(ParseVersion("0.3.0-beta"))->tag, "v0.3.0");
  EXPECT_EQ(ListOf({"v0.3.0-rc"}).NewerRelease(ParseVersion("0.3.0")), nullptr);
  // Only the first release is looked at.
  EXPECT_EQ(ListOf({"v0.1.0", "v0.9.0"}).NewerRelease(ParseVersion("0.2.0")), nullptr);

  const UpdateCheck list = ListOf({"v0.3.0", "v0.3.0-beta", "v0.2.1"});
  // Finds the beta although v0.3.0 comes first in the list: the numbers and the presence of a
  // suffix must agree, while the suffix text may differ.
  EXPECT_EQ(list.FindRelease(ParseVersion("0.3.0-x"))->tag, "v0.3.0-beta");
  EXPECT_EQ(list.FindRelease(ParseVersion("v0.2.1"))->tag, "v0.2.1");
  EXPECT_EQ(list.FindRelease(ParseVersion("0.2.0")), nullptr);
}

}  // namespace
}  // namespace launcher
