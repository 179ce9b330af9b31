// The release list: versions read from tags, one check against the release
// server, and the order of versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/updates/http_client.h"

namespace launcher {

// The built-in release list; `--launcher_update_url=` replaces it.
inline constexpr std::string_view kReleaseListUrl =
    "https://api.github.com/repos/Brakmoor/Corvane/releases?per_page=20";

struct ReleaseVersion {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;
  bool valid = false;   // at least two numbers were read
  bool suffix = false;  // a '-' follows the numbers
};

struct Release {
  std::string tag;
  ReleaseVersion version;
  std::string name;
  std::string notes;      // Markdown
  std::string published;  // "YYYY-MM-DDTHH:MM:SSZ" as the server sends it
  std::string page_link;
  std::string archive_name;  // empty when the release has no ZIP asset
  std::string archive_link;
  uint64_t archive_size = 0;
  std::string sha256;  // lower-case hex, empty when the asset gives no digest
  std::string checksum_link;
};

struct UpdateCheck {
  bool ok = false;
  bool rate_limited = false;
  std::string error;
  std::vector<Release> releases;  // newest first; empty unless ok

  // The first release when it is newer than `version`; only the first is
  // looked at, as the list is newest first.
  const Release* NewerRelease(const ReleaseVersion& version) const;
  // The first release of exactly this version (numbers and suffix flag).
  const Release* FindRelease(const ReleaseVersion& version) const;
};

// Reads "v1.2.3", "V0.2", "1.2.3-beta" …; see the tests for the rules.
ReleaseVersion ParseVersion(std::string_view tag);

// Whether `a` is newer than `b`: numbers first, then no suffix above suffix.
bool IsNewer(const ReleaseVersion& a, const ReleaseVersion& b);

// Asks the release server for its list and reads it.  Blocking.
UpdateCheck FetchReleases(std::string_view url, const HttpSettings& settings = {});

// Reads a release list answer body (what FetchReleases does after a 200).
UpdateCheck ParseReleaseList(std::string_view body);

// Lower-cases A to Z only.
std::string LowerAscii(std::string_view text);

// The digest a checksum file gives, "<hex>  <file name>" being the usual
// form: its first 64 characters, lower-cased.  The caller checks its length.
std::string ChecksumFileDigest(std::string_view body);

}  // namespace launcher
