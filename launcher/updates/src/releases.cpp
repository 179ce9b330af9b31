/*
 * Turns a JSON release list into versions that can be compared and archives that can be
 * downloaded. Fetching hands the body to the parser, which reads each tag as a version, picks one
 * zip from the assets and sorts the result newest first; the lookup for a newer release relies on
 * that order and checks only the front. Missing or wrongly typed fields become empty or zero, so
 * one odd element does not cost the rest of the list.
 */
#include "launcher/updates/releases.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <tuple>

namespace launcher {
namespace {

using Json = nlohmann::json;

// A missing key, a null or another type gives an empty string, where a direct get would throw.
std::string JsonString(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool JsonTrue(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

uint64_t JsonSize(const Json& object) {
  const auto it = object.find("size");
  if (it == object.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  // The sign is checked before the cast, because -1 would turn into a huge unsigned size.
  const int64_t v = it->get<int64_t>();
  return v > 0 ? static_cast<uint64_t>(v) : 0;
}

bool EndsWithZip(std::string_view name) {
  if (name.size() < 4) return false;
  return LowerAscii(name.substr(name.size() - 4)) == ".zip";
}

// The first zip is taken, and a later one replaces it only when its name contains "windows": of
// a.zip, b-windows.zip and c.zip, the second is kept.
void ChooseArchive(const Json& assets, Release& release) {
  bool taken = false;
  for (const Json& asset : assets) {
    const std::string name = JsonString(asset, "name");
    if (!EndsWithZip(name)) continue;
    if (taken && name.find("windows") == std::string::npos) continue;
    taken = true;
    release.archive_name = name;
    release.archive_link = JsonString(asset, "browser_download_url");
    release.archive_size = asset.is_object() ? JsonSize(asset) : 0;
    const std::string digest = JsonString(asset, "digest");
    // Without the "sha256:" prefix the digest stays empty, which sends the updater to the checksum
    // file instead.
    release.sha256 = digest.size() >= 7 && digest.compare(0, 7, "sha256:") == 0
                         ? LowerAscii(digest.substr(7))
                         : "";
  }
  if (!taken) return;
  // This needs a second pass: the checksum file may be listed before its archive, and the choice
  // is final only after the first loop.
  const std::string checksum_name = release.archive_name + ".sha256";
  for (const Json& asset : assets) {
    if (JsonString(asset, "name") == checksum_name) {
      release.checksum_link = JsonString(asset, "browser_download_url");
    }
  }
}

}  // namespace

// Needs at least two numbers: "v1.4.2-beta" gives 1, 4, 2 with a suffix and "1.4" is valid, but
// "v2" is not.
ReleaseVersion ParseVersion(std::string_view tag) {
  ReleaseVersion v;
  size_t i = 0;
  if (i < tag.size() && (tag[i] == 'v' || tag[i] == 'V')) ++i;
  int32_t* numbers[] = {&v.major, &v.minor, &v.patch};
  int read = 0;
  size_t stop = i;
  const auto digit = [&](size_t k) {
    return k < tag.size() && std::isdigit(static_cast<unsigned char>(tag[k]));
  };
  while (read < 3 && digit(i)) {
    int32_t value = 0;
    // Digits are taken while the value stays below 100000, so a number never
    // overflows whatever the tag holds.
    while (digit(i) && value < 100000)
      value = value * 10 + (tag[i++] - '0');
    *numbers[read++] = value;
    stop = i;
    if (read < 3 && i < tag.size() && tag[i] == '.' && digit(i + 1)) {
      ++i;
    } else {
      break;
    }
  }
  // A dot with no digit after it was left unread above; stepping over it lets "1.4.-rc" still
  // count as having a suffix.
  if (stop < tag.size() && tag[stop] == '.') ++stop;
  v.valid = read >= 2;
  v.suffix = stop < tag.size() && tag[stop] == '-';
  return v;
}

// Numbers decide first; on a tie the version without a suffix wins, so 1.4.2 is newer than
// 1.4.2-rc. Equal versions are not newer than each other, which std::sort requires of its
// comparison.
bool IsNewer(const ReleaseVersion& a, const ReleaseVersion& b) {
  const auto ka = std::tie(a.major, a.minor, a.patch);
  const auto kb = std::tie(b.major, b.minor, b.patch);
  if (ka != kb) return ka > kb;
  return !a.suffix && b.suffix;
}

// The pointer leads into the releases list and is valid only while that list lives unchanged.
const Release* UpdateCheck::NewerRelease(const ReleaseVersion& version) const {
  if (releases.empty() || !IsNewer(releases.front().version, version)) return nullptr;
  return &releases.front();
}

const Release* UpdateCheck::FindRelease(const ReleaseVersion& version) const {
  for (const Release& r : releases) {
    if (r.version.major == version.major && r.version.minor == version.minor &&
        r.version.patch == version.patch && r.version.suffix == version.suffix) {
      return &r;
    }
  }
  return nullptr;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A checksum file commonly starts with 64 hex digits followed by the file name. A shorter body
// gives a shorter text, which the updater rejects by its length.
std::string ChecksumFileDigest(std::string_view body) {
  return LowerAscii(body.substr(0, 64));
}

UpdateCheck ParseReleaseList(std::string_view body) {
  UpdateCheck check;
  // With exceptions off, broken JSON becomes a discarded value, which is neither object nor array
  // and so ends as "unexpected answer".
  Json value = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false,
                           /*ignore_comments=*/false);
  // An answer holding a single release is wrapped, so that one loop serves both shapes.
  if (value.is_object()) value = Json::array({std::move(value)});
  if (!value.is_array()) {
    check.error = "unexpected answer";
    return check;
  }
  for (const Json& element : value) {
    if (!element.is_object()) continue;
    if (JsonTrue(element, "draft") || JsonTrue(element, "prerelease")) continue;
    Release release;
    release.tag = JsonString(element, "tag_name");
    release.version = ParseVersion(release.tag);
    // A tag that is not a version could not be ordered against the others.
    if (!release.version.valid) continue;
    release.name = JsonString(element, "name");
    release.notes = JsonString(element, "body");
    release.published = JsonString(element, "published_at");
    release.page_link = JsonString(element, "html_url");
    // A release without assets stays in the list with an empty archive link; the updater refuses
    // it when started.
    if (const auto assets = element.find("assets"); assets != element.end() && assets->is_array()) {
      ChooseArchive(*assets, release);
    }
    check.releases.push_back(std::move(release));
  }
  std::sort(check.releases.begin(), check.releases.end(),
            [](const Release& a, const Release& b) { return IsNewer(a.version, b.version); });
  check.ok = true;
  return check;
}

UpdateCheck FetchReleases(std::string_view url, const HttpSettings& settings) {
  const HttpResponse answer =
      HttpGet(url, "application/vnd.github+json", kReleaseListLimit, settings);
  if (answer.status != 200) {
    UpdateCheck check;
    check.rate_limited = answer.rate_limited;
    // A transfer error says more than the bare status, which is not filled in when the body broke
    // off.
    check.error = !answer.error.empty() ? answer.error : "HTTP " + std::to_string(answer.status);
    return check;
  }
  return ParseReleaseList(answer.body);
}

}  // namespace launcher
