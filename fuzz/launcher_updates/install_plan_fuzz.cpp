// Arbitrary archives through the installer's plan: the entries become the
// files to write.  Whatever the archive holds, every planned file is a safe,
// unprotected relative path met once, no two entries share bytes, and the
// total stays within the release bound; unpacking a planned file streams it
// and never produces more than its entry declares.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "launcher/updates/install.h"
#include "launcher/updates/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  launcher::ZipReader reader;
  std::string error;
  if (!reader.OpenBytes(std::vector<uint8_t>(data, data + size), error)) return 0;
  const launcher::InstallPlan plan = launcher::PlanInstall(reader);
  if (!plan.ok) {
    if (plan.error.empty()) __builtin_trap();  // every refusal says why
    return 0;
  }
  const auto& entries = reader.entries();
  std::set<std::string> seen;
  uint64_t total = 0;
  for (const launcher::PlannedFile& file : plan.files) {
    if (file.entry >= entries.size()) __builtin_trap();
    if (!launcher::IsSafeRelativePath(file.relative)) __builtin_trap();
    if (launcher::IsProtectedPath(file.relative)) __builtin_trap();
    if (!seen.insert(file.relative).second) __builtin_trap();
    if (!entries[file.entry].name.ends_with(file.relative)) __builtin_trap();
    total += entries[file.entry].uncompressed_size;
  }
  if (total != plan.total_bytes || total > launcher::kInstallSizeLimit) __builtin_trap();
  if (!seen.contains(std::string(launcher::kLauncherProgram)) ||
      !seen.contains(std::string(launcher::kGameProgram))) {
    __builtin_trap();
  }
  // No two entries' local records and data overlap.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const launcher::ZipEntry& entry : entries) {
    const auto range = reader.EntryRange(entry, error);
    if (!range) __builtin_trap();
    ranges.emplace_back(range->begin, range->end);
  }
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].first < ranges[i - 1].second) __builtin_trap();

  for (const launcher::PlannedFile& file : plan.files) {
    const launcher::ZipEntry& entry = entries[file.entry];
    uint64_t produced = 0;
    reader.ExtractTo(
        entry,
        [&](std::span<const uint8_t> piece) {
          produced += piece.size();
          return true;
        },
        error);
    if (produced > entry.uncompressed_size) __builtin_trap();
  }
  return 0;
}
