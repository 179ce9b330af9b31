// Extraction throughput of a 1 GiB synthetic disc image next to `cp` of the
// same image on the same disk in the same run.  The image and every copy
// live in one temporary folder that is removed at the end.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "disc_image_writer/disc_image_writer.h"
#include "launcher/game_files/extraction.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kMiB = 1 << 20;

// Disc files start on 2 KiB sectors. The large files of this image all start
// off a page of the image; with `odd_sectors` each is one sector longer, so
// that every second one starts on a page (the share is printed).
std::vector<launcher::fixtures::DiscNode> BigDisc(bool odd_sectors) {
  using launcher::fixtures::Directory;
  using launcher::fixtures::File;
  using launcher::fixtures::GeneratedFile;
  std::vector<launcher::fixtures::DiscNode> media;
  for (int i = 0; i < 30; ++i)
    media.push_back(
        GeneratedFile("pack" + std::to_string(i), 32 * kMiB + (odd_sectors ? 2048 : 0)));
  std::vector<launcher::fixtures::DiscNode> small;
  for (int i = 0; i < 256; ++i)
    small.push_back(GeneratedFile("s" + std::to_string(i), 64 * 1024));
  return {File("default.xex", launcher::fixtures::MakeXex(launcher::kGameTitleId)),
          Directory("media", std::move(media)), Directory("small", std::move(small)),
          GeneratedFile("movie.bik", 48 * kMiB)};
}

bool RunCp(const fs::path& from, const fs::path& to) {
  std::string a = from.string(), b = to.string();
  char cp[] = "cp";
  char* argv[] = {cp, a.data(), b.data(), nullptr};
  pid_t pid;
  if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

launcher::ExtractionProgress Extract(const fs::path& image, const launcher::DiscListing& listing,
                                     const fs::path& target) {
  launcher::Extraction extraction;
  extraction.Start(image, listing, target);
  launcher::ExtractionProgress p = extraction.Snapshot();
  while (p.state == launcher::kExtractionRunning) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    p = extraction.Snapshot();
  }
  return p;
}

struct RoundTimes {
  double cp = 0;
  double extract = 0;
  std::string error;
};

// cp of the image, then the extraction of its files, each after the page
// cache's dirty data has been written out, so neither pays for the other.
RoundTimes Round(const fs::path& image, const launcher::DiscListing& listing, const fs::path& dir) {
  RoundTimes r;
  ::sync();
  auto start = Clock::now();
  const bool copied = RunCp(image, dir / "copy.iso");
  r.cp = Seconds(Clock::now() - start);
  fs::remove(dir / "copy.iso");

  ::sync();
  start = Clock::now();
  const launcher::ExtractionProgress p = Extract(image, listing, dir / "assets");
  r.extract = Seconds(Clock::now() - start);
  fs::remove_all(dir / "assets");

  if (!copied) r.error = "cp failed";
  if (p.state != launcher::kExtractionDone) r.error = "extraction failed: " + p.message;
  return r;
}

void BM_ExtractionVersusCp(benchmark::State& state, bool odd_sectors) {
  const fs::path dir =
      fs::temp_directory_path() / ("corvane_extraction_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path image = dir / "disc.iso";
  launcher::DiscListing listing;
  if (!launcher::fixtures::WriteDiscImage(image, BigDisc(odd_sectors)) ||
      launcher::OpenDiscImage(image, listing) != launcher::kDiscListed) {
    state.SkipWithError("cannot write the disc image");
    fs::remove_all(dir);
    return;
  }

  // One untimed round first: the image was just written, and the first
  // round pays for the page cache settling.
  Round(image, listing, dir);
  std::vector<double> cp_times, extract_times;
  for (auto _ : state) {
    const RoundTimes r = Round(image, listing, dir);
    if (!r.error.empty()) {
      state.SkipWithError(r.error.c_str());
      break;
    }
    state.SetIterationTime(r.extract);
    cp_times.push_back(r.cp);
    extract_times.push_back(r.extract);
  }
  fs::remove_all(dir);
  if (extract_times.empty()) return;

  // Medians: other work on the machine shows up as single slow rounds.
  const double cp = Median(cp_times), extract = Median(extract_times);
  const double bytes = static_cast<double>(listing.total_bytes);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * extract_times.size()));
  state.counters["extract_MiB/s"] = bytes / kMiB / extract;
  state.counters["cp_MiB/s"] = bytes / kMiB / cp;
  state.counters["extract_vs_cp"] = cp / extract;
  uint64_t page_aligned = 0;
  for (const launcher::DiscFile& file : listing.files) {
    if (file.offset % 4096 == 0) page_aligned += file.size;
  }
  state.counters["page_aligned_share"] = static_cast<double>(page_aligned) / bytes;
}

BENCHMARK_CAPTURE(BM_ExtractionVersusCp, files_off_pages, false)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractionVersusCp, half_on_pages, true)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
