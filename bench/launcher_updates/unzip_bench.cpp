// Unpacking a 200 MiB release archive with the launcher's reader, next to the
// system's `unzip` on the same archive in the same run.  The reader's row
// carries "vs_unzip": its throughput divided by unzip's, from the medians of
// three pairs of runs taken back to back.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "launcher/updates/zip_reader.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path dir;
  fs::path archive;
  uint64_t unpacked = 0;

  Fixture() {
    dir = fs::temp_directory_path() / ("corvane_unzip_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    archive = dir / "release.zip";
    // Program-like content: compressible text and noisy binary blocks.
    std::mt19937_64 rng(11);
    tools::ZipArchive a;
    for (int i = 0; i < 25; ++i) {
      std::string data(8u << 20, '\0');
      for (size_t k = 0; k < data.size(); k += 8) {
        const uint64_t v = rng();
        for (size_t b = 0; b < 8; ++b) {
          data[k + b] = (i % 2 == 0) ? static_cast<char>('a' + (v >> (8 * b)) % 16)
                                     : static_cast<char>(v >> (8 * b));
        }
      }
      unpacked += data.size();
      a.files.push_back(
          tools::Entry("file" + std::to_string(i) + ".bin", std::move(data), i % 2 == 0 ? 8 : 0));
    }
    tools::WriteZipFile(a, archive);
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& Get() {
  static Fixture f;
  return f;
}

double ReaderSeconds() {
  const auto start = std::chrono::steady_clock::now();
  launcher::ZipReader reader;
  std::string error;
  if (!reader.Open(Get().archive, error)) std::abort();
  const fs::path target = Get().dir / "ours";
  fs::create_directories(target);
  // Streamed into each file in pieces, as the installer unpacks.
  for (const auto& e : reader.entries()) {
    std::ofstream file(target / e.name, std::ios::binary);
    const bool ok = reader.ExtractTo(
        e,
        [&](std::span<const uint8_t> piece) {
          file.write(reinterpret_cast<const char*>(piece.data()),
                     static_cast<std::streamsize>(piece.size()));
          return static_cast<bool>(file);
        },
        error);
    if (!ok) std::abort();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double UnzipSeconds() {
  const fs::path target = Get().dir / "unzip";
  const std::string cmd =
      "unzip -qq -o '" + Get().archive.string() + "' -d '" + target.string() + "'";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Unpack_Unzip(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    seconds = UnzipSeconds();
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Get().unpacked));
}

void BM_Unpack_Reader(benchmark::State& state) {
  double ours = 0;
  for (auto _ : state) {
    ours = ReaderSeconds();
    state.SetIterationTime(ours);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Get().unpacked));
  // Pairs taken back to back, so that both sides see the same load; the
  // medians of three pairs make the ratio.
  std::vector<double> unzip_times, reader_times;
  for (int pair = 0; pair < 3; ++pair) {
    unzip_times.push_back(UnzipSeconds());
    reader_times.push_back(ReaderSeconds());
  }
  std::sort(unzip_times.begin(), unzip_times.end());
  std::sort(reader_times.begin(), reader_times.end());
  if (unzip_times[1] > 0) state.counters["vs_unzip"] = unzip_times[1] / reader_times[1];
}

BENCHMARK(BM_Unpack_Unzip)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unpack_Reader)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
