// What the file readers allocate on hostile input, counted by replacing the
// program's operator new: every reader stays within its own limit whatever
// the input declares or holds.
#include <malloc.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "folder_fixture.h"
#include "launcher/options/options_file.h"
#include "launcher/updates/install.h"
#include "launcher/updates/zip_reader.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/memory_blocks.h"
#include "platform/toml_file.h"
#include "profile_store/profile_store.h"
#include "profile_store/store_files.h"
#include "zip_writer.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

// The bytes a block from malloc holds.
size_t BlockSize(void* p) {
#ifdef _WIN32
  return _msize(p);
#else
  return malloc_usable_size(p);
#endif
}

void Count(int64_t size) {
  const int64_t now = g_live += size;
  int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void* Allocate(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  Count(static_cast<int64_t>(BlockSize(p)));
  return p;
}

void Free(void* p) {
  if (p == nullptr) return;
  Count(-static_cast<int64_t>(BlockSize(p)));
  std::free(p);
}

// Blocks at a larger alignment come from the platform's aligned blocks, which
// the C library's free does not take on every system.
void* AllocateAligned(size_t n, std::align_val_t a) {
  void* p = platform::AllocateAligned(static_cast<size_t>(a), n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  Count(static_cast<int64_t>(platform::AlignedBlockSize(p)));
  return p;
}

void FreeAligned(void* p) {
  if (p == nullptr) return;
  Count(-static_cast<int64_t>(platform::AlignedBlockSize(p)));
  platform::FreeAligned(p);
}

}  // namespace

void* operator new(size_t n) {
  return Allocate(n);
}
void* operator new[](size_t n) {
  return Allocate(n);
}
void* operator new(size_t n, std::align_val_t a) {
  return AllocateAligned(n, a);
}
void* operator new[](size_t n, std::align_val_t a) {
  return AllocateAligned(n, a);
}
void operator delete(void* p) noexcept {
  Free(p);
}
void operator delete[](void* p) noexcept {
  Free(p);
}
void operator delete(void* p, size_t) noexcept {
  Free(p);
}
void operator delete[](void* p, size_t) noexcept {
  Free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  FreeAligned(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  FreeAligned(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  FreeAligned(p);
}

namespace launcher {
namespace {

using namespace launcher::testing;

// The most that `run` had allocated at once beyond what was live before.
template <typename Run>
int64_t PeakOf(Run&& run) {
  const int64_t base = g_live.load();
  g_peak = base;
  run();
  return g_peak.load() - base;
}

constexpr int64_t kMiB = int64_t{1} << 20;

class ReaderMemory : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempFolder("reader_memory"); }
  // The deep names' folders too: past MAX_PATH characters on Windows.
  void TearDown() override { EXPECT_TRUE(platform::RemoveTree(dir_)); }
  fs::path dir_;
};

TEST_F(ReaderMemory, TheCountingSeesAllocations) {
  EXPECT_GE(PeakOf([] { std::vector<uint8_t> v(3 * kMiB); }), 3 * kMiB);
}

TEST_F(ReaderMemory, ArchivesCostTheirPiecesNotWhatTheyDeclare) {
  // A big stored entry: opening reads the directory, never the data.
  const std::string big(48 * kMiB, 'b');
  ASSERT_TRUE(tools::WriteZipFile(
      tools::Archive({tools::Entry("corvane-launcher", "l", 0), tools::Entry("corvane", "g", 0),
                      tools::Entry("big.bin", big, 0)}),
      dir_ / "big.zip"));
  // Entries that declare 2 GiB over a few bytes.
  ASSERT_TRUE(tools::WriteZipFile(
      tools::Archive({tools::Entry("stored", "abc", 0,
                                   [](tools::ZipFile& f) {
                                     f.compressed_size = 0x7FFFFFFF;
                                     f.uncompressed_size = 0x7FFFFFFF;
                                   }),
                      tools::Entry("deflated", std::string(300, 'x'), 8,
                                   [](tools::ZipFile& f) { f.uncompressed_size = 0x7FFFFFFF; })}),
      dir_ / "declares.zip"));

  for (const char* name : {"big.zip", "declares.zip"}) {
    ZipReader reader;
    std::string error;
    EXPECT_LT(PeakOf([&] { ASSERT_TRUE(reader.Open(dir_ / name, error)) << error; }), kMiB) << name;
    for (const ZipEntry& entry : reader.entries()) {
      uint64_t produced = 0;
      const int64_t peak = PeakOf([&] {
        reader.ExtractTo(
            entry,
            [&](std::span<const uint8_t> piece) {
              produced += piece.size();
              return true;
            },
            error);
      });
      EXPECT_LT(peak, 2 * kMiB) << entry.name;
      EXPECT_LE(produced, entry.uncompressed_size) << entry.name;
    }
  }

  // The installer streams the big entry to its file.
  const fs::path program = dir_ / "program";
  fs::create_directories(program);
  InstallResult r;
  EXPECT_LT(PeakOf([&] { r = InstallRelease(dir_ / "big.zip", program); }), 4 * kMiB);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(fs::file_size(program / "big.bin"), big.size());
}

// A 2 KB name a thousand folders deep: linear in the name, not quadratic.
TEST_F(ReaderMemory, DeepNamesCostTheirLength) {
  std::string deep;
  for (int i = 0; i < 1000; ++i)
    deep += "d/";
  deep += "file.bin";
  ASSERT_TRUE(tools::WriteZipFile(
      tools::Archive({tools::Entry("corvane-launcher", "l"), tools::Entry("corvane", "g"),
                      tools::Entry(deep, "deep")}),
      dir_ / "deep.zip"));
  const fs::path program = dir_ / "program";
  fs::create_directories(program);
  InstallResult r;
  EXPECT_LT(PeakOf([&] { r = InstallRelease(dir_ / "deep.zip", program); }), 4 * kMiB);
  EXPECT_TRUE(r.ok) << r.message;
  // The working folder goes with everything in it, however deep.
  EXPECT_FALSE(fs::exists(program / kWorkingFolder));
}

// Settings and store files: special files cost nothing, large ones no more
// than their limit, deep ones are refused before the parser runs.
TEST_F(ReaderMemory, SmallFilesCostAtMostTheirLimit) {
  std::vector<const char*> names = {"big.toml", "deep.toml"};
#ifndef _WIN32  // Windows has neither
  fs::create_symlink("/dev/zero", dir_ / "zero.toml");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.toml").c_str(), 0600), 0);
  names.insert(names.begin(), {"zero.toml", "fifo.toml"});
#endif
  {
    std::ofstream big(dir_ / "big.toml", std::ios::binary);
    const std::string line = "k" + std::string(60, 'x') + " = 1\n";
    for (int64_t written = 0; written < 8 * kMiB; written += static_cast<int64_t>(line.size()))
      big << line;
    std::ofstream deep(dir_ / "deep.toml", std::ios::binary);
    deep << "[";
    for (int i = 0; i < 400000; ++i)
      deep << "a.";
    deep << "a]\n";
  }
  for (const char* name : names) {
    const fs::path path = dir_ / name;
    EXPECT_LT(PeakOf([&] {
                OptionsMap map;
                ReadOptionsFile(path, map);
              }),
              2 * kMiB)
        << name;
    EXPECT_LT(PeakOf([&] { (void)platform::ReadTomlFile(path); }), 2 * kMiB) << name;
    EXPECT_LT(PeakOf([&] { (void)ReadTomlFile(path); }), 2 * kMiB) << name;
  }

  // The same files as a store's profiles, loaded together.
  const fs::path store = dir_ / "store";
  for (const char* name : names) {
    const fs::path folder = store / "profiles" / name;
    fs::create_directories(folder);
    fs::rename(dir_ / name, folder / "profile.toml");
  }
  platform::SetEnvironmentValue("BRAKMOOR_FORGE_DIR", store.string().c_str());
  ProfileStore loaded;
  EXPECT_LT(PeakOf([&] { loaded = LoadProfileStore(); }), 2 * kMiB);
  platform::UnsetEnvironmentValue("BRAKMOOR_FORGE_DIR");
  EXPECT_TRUE(loaded.profiles.empty());
  EXPECT_EQ(loaded.unreadable.size(), names.size());
}

}  // namespace
}  // namespace launcher
