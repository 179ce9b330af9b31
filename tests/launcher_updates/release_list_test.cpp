/*
 * Gives ParseReleaseList JSON text and checks the UpdateCheck it returns: whether the answer was
 * usable, which releases were kept and in what order, and which asset became the archive. The
 * links are plain text here and nothing is downloaded. The cases run from well-formed lists
 * through odd asset tables to answers that are not a release list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/updates/releases.h"

namespace launcher {
namespace {

// Keeps the order of the releases, so one comparison checks both the selection and the sorting.
std::vector<std::string> Tags(const UpdateCheck& check) {
  std::vector<std::string> tags;
  for (const Release& r : check.releases)
    tags.push_back(r.tag);
  return tags;
}

TEST(ReleaseList, KeepsVersionedReleasesNewestFirst) {
  const UpdateCheck check = ParseReleaseList(R"([
    {"tag_name": "v0.2.1"},
    {"tag_name": "v0.3.0"},
    {"tag_name": "nightly"},
    {"tag_name": "v0.3.0-beta"},
    {"tag_name": "v0.4.0", "draft": true},
    {"tag_name": "v0.5.0", "prerelease": true},
    {"tag_name": "v0.6.0", "draft": false, "prerelease": false},
    "not an object",
    {"tag_name": 7}
  ])");
  ASSERT_TRUE(check.ok);
  EXPECT_TRUE(check.error.empty());
  // Dropped are the tag without a version, the draft, the flagged prerelease, the string and the
  // numeric tag. v0.3.0-beta stays, as no flag marks it, and sorts below v0.3.0.
  EXPECT_EQ(Tags(check), (std::vector<std::string>{"v0.6.0", "v0.3.0", "v0.3.0-beta", "v0.2.1"}));
}

TEST(ReleaseList, ReadsMembersAndChoosesTheArchive) {
  // A single release object is accepted as well as an array, and gives a list of one.
  const UpdateCheck check = ParseReleaseList(R"({
    "tag_name": "v1.0.0", "name": "One", "body": "# Notes", "published_at": "2026-01-02T03:04:05Z",
    "html_url": "https://example.invalid/r/1",
    "assets": [
      {"name": "game-1.0.zip", "browser_download_url": "https://dl/1.zip", "size": 10},
      {"name": "game-1.0-windows.zip", "browser_download_url": "https://dl/w.zip", "size": 20,
       "digest": "sha256:ABCDEF"},
      {"name": "game-1.0-windows.zip.sha256", "browser_download_url": "https://dl/w.sha256"},
      {"name": "game-1.0-linux.zip", "browser_download_url": "https://dl/l.zip"}
    ]})");
  ASSERT_TRUE(check.ok);
  ASSERT_EQ(check.releases.size(), 1u);
  const Release& r = check.releases[0];
  EXPECT_EQ(r.name, "One");
  EXPECT_EQ(r.notes, "# Notes");
  EXPECT_EQ(r.published, "2026-01-02T03:04:05Z");
  EXPECT_EQ(r.page_link, "https://example.invalid/r/1");
  // The plain zip comes first in the assets, yet the later name with "windows" wins; link, size
  // and digest must come from that same asset.
  EXPECT_EQ(r.archive_name, "game-1.0-windows.zip");
  EXPECT_EQ(r.archive_link, "https://dl/w.zip");
  EXPECT_EQ(r.archive_size, 20u);
  // The "sha256:" prefix is cut off and the hex digits are lowered.
  EXPECT_EQ(r.sha256, "abcdef");
  // Found through the asset named like the chosen archive plus ".sha256".
  EXPECT_EQ(r.checksum_link, "https://dl/w.sha256");
}

TEST(ReleaseList, ArchiveChoiceTable) {
  struct Case {
    const char* name;
    // Raw JSON text, pasted in as the value of "assets", so a row can also hold something other
    // than an array.
    const char* assets;
    const char* archive;
    const char* sha256;
  };
  const Case cases[] = {
      {"windows replaces an earlier zip",
       R"([{"name":"game-1.0.zip"},{"name":"game-1.0-windows.zip"}])", "game-1.0-windows.zip", ""},
      {"first windows zip stays",
       R"([{"name":"game-1.0-windows.zip"},{"name":"game-1.0-linux.zip"}])", "game-1.0-windows.zip",
       ""},
      {"upper-case extension", R"([{"name":"notes.ZIP"}])", "notes.ZIP", ""},
      {"Windows in capitals does not count", R"([{"name":"a.zip"},{"name":"b-Windows.zip"}])",
       "a.zip", ""},
      {"no zip", R"([{"name":"readme.txt"},{"name":"zip"}])", "", ""},
      {"upper-case digest prefix", R"([{"name":"a.zip","digest":"SHA256:abc"}])", "a.zip", ""},
      {"other digest", R"([{"name":"a.zip","digest":"md5:abc"}])", "a.zip", ""},
      {"not an array of objects", R"("a.zip")", "", ""},
  };
  for (const Case& c : cases) {
    const std::string body = std::string(R"({"tag_name":"v1.0","assets":)") + c.assets + "}";
    const UpdateCheck check = ParseReleaseList(body);
    // Stops at the first bad row, because the checks below index releases[0].
    ASSERT_TRUE(check.ok) << c.name;
    ASSERT_EQ(check.releases.size(), 1u) << c.name;
    EXPECT_EQ(check.releases[0].archive_name, c.archive) << c.name;
    EXPECT_EQ(check.releases[0].sha256, c.sha256) << c.name;
  }
}

TEST(ReleaseList, ReleaseWithoutAssetsStays) {
  // The "size" here belongs to the release, not to an asset, so it must not reach archive_size.
  const UpdateCheck check = ParseReleaseList(R"([{"tag_name":"v1.0","size":"big"}])");
  ASSERT_TRUE(check.ok);
  ASSERT_EQ(check.releases.size(), 1u);
  EXPECT_TRUE(check.releases[0].archive_name.empty());
  EXPECT_EQ(check.releases[0].archive_size, 0u);
  EXPECT_TRUE(check.releases[0].checksum_link.empty());
}

TEST(ReleaseList, UnexpectedAnswers) {
  // Cut-off JSON, JSON comments, an empty body and valid JSON that is neither object nor array all
  // give the same error.
  for (const char* body : {"plain text", "42", "\"text\"", "[1, 2", "// comment\n[]", ""}) {
    const UpdateCheck check = ParseReleaseList(body);
    EXPECT_FALSE(check.ok) << body;
    EXPECT_EQ(check.error, "unexpected answer") << body;
    EXPECT_TRUE(check.releases.empty()) << body;
  }
  // An empty array is a valid answer, so having no releases is not an error.
  const UpdateCheck empty = ParseReleaseList("[]");
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.releases.empty());
}

TEST(ReleaseList, LowerAsciiChangesOnlyLetters) {
  // The last two bytes are one UTF-8 capital letter outside ASCII, and must pass through
  // unchanged.
  EXPECT_EQ(LowerAscii("ABCdef09-XYZ\xC3\x84"), "abcdef09-xyz\xC3\x84");
}

}  // namespace
}  // namespace launcher
