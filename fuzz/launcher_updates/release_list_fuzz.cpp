// Fuzzes what the release server sends: the release list (the body of a 200
// answer), the versions read from its tags, and a checksum file.  The list
// that comes out must be newest first, hold only releases whose tags are
// versions, and answer the Updates page's questions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launcher/updates/releases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const launcher::UpdateCheck check = launcher::ParseReleaseList(body);
  if (!check.ok && (check.error.empty() || !check.releases.empty())) std::abort();

  const launcher::ReleaseVersion running = launcher::ParseVersion(launcher::kLauncherVersion);
  for (size_t i = 0; i < check.releases.size(); ++i) {
    const launcher::Release& r = check.releases[i];
    const launcher::ReleaseVersion again = launcher::ParseVersion(r.tag);
    if (!r.version.valid || again.major != r.version.major || again.minor != r.version.minor ||
        again.patch != r.version.patch || again.suffix != r.version.suffix) {
      std::abort();
    }
    if (i > 0 && launcher::IsNewer(r.version, check.releases[i - 1].version)) std::abort();
    if (r.archive_name.empty() && (r.archive_size != 0 || !r.sha256.empty())) std::abort();
    const launcher::Release* found = check.FindRelease(r.version);
    if (found == nullptr || launcher::IsNewer(found->version, r.version) ||
        launcher::IsNewer(r.version, found->version)) {
      std::abort();
    }
  }
  const launcher::Release* newer = check.NewerRelease(running);
  if (newer != nullptr && newer != &check.releases.front()) std::abort();

  // The same bytes as a tag and as a checksum file.
  (void)launcher::ParseVersion(body);
  const std::string digest = launcher::ChecksumFileDigest(body);
  if (digest.size() != std::min<size_t>(size, 64)) std::abort();
  return 0;
}
