// The DLC folder scan over 2,000 packages with a warm cache: ten folders of
// 200 packages, each package with a two-block file table (one of them with
// its manifest), a tenth of them with an extracted copy to match, and the
// game's list written at the end of each scan.  Goal: under 1 s.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/dlc/dlc_library.h"
#include "launcher/game_files/package_key.h"
#include "launcher/game_files/user_data.h"
#include "package_writer/package_writer.h"

namespace {

namespace fs = std::filesystem;

struct Library {
  fs::path root = fs::temp_directory_path() / ("corvane_dlc_bench_" + std::to_string(::getpid()));
  Library() {
    fs::remove_all(root);
    const fs::path folder = root / "dlc";
    for (int i = 0; i < 2000; ++i) {
      const fs::path sub = folder / ("pack" + std::to_string(i / 200));
      fs::create_directories(sub);
      launcher::fixtures::PackagePlan plan;
      const std::u16string name = u"Song " + std::u16string(1, u'A' + i % 26) +
                                  std::u16string(1, u'a' + i / 26 % 26) +
                                  std::u16string(1, u'0' + i % 10);
      plan.display_names = {name};
      plan.title_name = u"Velvance";
      plan.content_size = 4096;
      for (int e = 0; e < 70; ++e)
        plan.entries.push_back({"file" + std::to_string(e) + ".bin"});
      if (i % 2 == 0) plan.entries.push_back({launcher::ManifestName(launcher::PackageKey(name))});
      const fs::path file = sub / ("song" + std::to_string(i) + ".pkg");
      launcher::fixtures::WritePackage(file, plan);
      if (i % 10 == 0) {
        const fs::path copy = launcher::TitleContentFolder(root) / file.filename();
        fs::create_directories(copy);
        std::ofstream(copy / "data.bin") << std::string(4000, 'd');
      }
    }
    launcher::DlcLibraryFile record;
    record.folder = folder;
    launcher::WriteDlcLibraryFile(root, record);
  }
  ~Library() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void BM_ScanTwoThousandPackages(benchmark::State& state) {
  static const Library library;
  launcher::ScanDlcLibrary(library.root);  // warms the cache
  size_t packages = 0;
  for (auto _ : state) {
    const launcher::DlcLibrary scanned = launcher::ScanDlcLibrary(library.root);
    packages = scanned.packages.size();
    benchmark::DoNotOptimize(packages);
  }
  state.counters["packages"] = static_cast<double>(packages);
}
BENCHMARK(BM_ScanTwoThousandPackages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
