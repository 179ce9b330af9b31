// The pipeline cache's names and key, and the driver's pipeline cache file:
// checked against the device before use, replaced whole when saved.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "../support/temp_folder.h"
#include "draw/pipeline_cache_file.h"
#include "draw/pipeline_names.h"
#include "duv/log_capture.h"

namespace cindral {
namespace {

namespace fs = std::filesystem;

// Pins the exact text that the naming functions give, how pipeline descriptions behave as map
// keys, and the checks around the driver's cache file. The naming and key tests need no shared
// state. The file tests use a fixture: SetUp makes a fresh folder and a made-up device, Blob
// builds data that fits this device, and Write and Read reach the file without the code under
// test. A test then damages the blob or saves over the file, and compares bytes and log lines.
TEST(PipelineNamesTest, SignatureSlotsAndTranslatorVariables) {
  EXPECT_EQ(ResourceName(0, true, 0), "xe_vs_t0");
  EXPECT_EQ(ResourceName(1, false, 15), "xe_ps_s15");
  EXPECT_EQ(ResourceName(1, true, 31), "xe_ps_t31");

  struct Row {
    uint32_t binding;
    const char* name;
  };
  // A texture binding packs the fetch constant in bits 0 to 4, the dimension in bits 5 and 6, and
  // the choice of _u or _s in bit 7. The fourth row is 7 + 96 + 128 = 231, which gives fetch 7,
  // cube, _s. Dimensions 0 and 1 both read as 2d.
  const Row textures[] = {
      {5, "xe_texture5_2d_u"},
      {5 | 1 << 5, "xe_texture5_2d_u"},
      {31 | 2 << 5, "xe_texture31_3d_u"},
      {7 | 3 << 5 | 1 << 7, "xe_texture7_cube_s"},
      {0 | 1 << 7, "xe_texture0_2d_s"},
  };
  for (const Row& r : textures)
    EXPECT_EQ(TextureVariableName(r.binding), r.name);
  // Packs fetch (bits 0 to 4), three filters of two bits each, and the anisotropy from bit 11 on.
  // The first row is 3 + 32 + 0 + 512 + 6144 = 6691. The letters follow the order mag, min, mip,
  // and anisotropy n from 1 on is written as 2^(n-1), so 3 gives a4 and 6 gives a32; 0 gives a0,
  // and 7 adds no ending.
  const auto sampler = [](uint32_t fetch, uint32_t mag, uint32_t min, uint32_t mip,
                          uint32_t aniso) {
    return fetch | mag << 5 | min << 7 | mip << 9 | aniso << 11;
  };
  const Row samplers[] = {
      {sampler(3, 1, 0, 1, 3), "xe_sampler3_lpl_a4"},
      {sampler(0, 0, 0, 0, 0), "xe_sampler0_ppp_a0"},
      {sampler(9, 2, 3, 1, 7), "xe_sampler9_bfl"},
      {sampler(31, 1, 1, 1, 1), "xe_sampler31_lll_a1"},
      {sampler(1, 1, 1, 1, 6), "xe_sampler1_lll_a32"},
  };
  for (const Row& r : samplers)
    EXPECT_EQ(SamplerVariableName(r.binding), r.name);

  EXPECT_TRUE(KeepsTranslatorName("xe_texture5_2d_u"));
  EXPECT_TRUE(KeepsTranslatorName("xe_sampler0_ppp_a0"));
  EXPECT_FALSE(KeepsTranslatorName("xe_ps_t0"));
  EXPECT_FALSE(KeepsTranslatorName("XeSystemConstants"));

  EXPECT_EQ(PipelineName(false, 1), "Cindral draw pipeline 1");
  EXPECT_EQ(PipelineName(true, 12), "Cindral motion pipeline 12");
}

TEST(PipelineNamesTest, DescriptionsAreKeysByTheirBytes) {
  std::unordered_map<PipelineDesc, int, PipelineDescHash> map;
  PipelineDesc a;
  a.color_count = 1;
  a.targets[0].write_mask = 0xF;
  PipelineDesc b = a;
  b.depth_bias = -16784;
  map.emplace(a, 1);
  map.emplace(b, 2);
  // Built field by field instead of copied from a: the lookup succeeds only if two new
  // descriptions agree in whatever the hash and the comparison read, bytes between the fields
  // included.
  PipelineDesc a_again;
  a_again.color_count = 1;
  a_again.targets[0].write_mask = 0xF;
  ASSERT_EQ(map.count(a_again), 1u);
  EXPECT_EQ(map.at(a_again), 1);
  EXPECT_EQ(map.at(b), 2);
  // Other host shaders are another description.
  a_again.vertex_shader = 1;
  EXPECT_EQ(map.count(a_again), 0u);
}

class PipelineCacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::NewTempFolder("corvane_vkcache_");
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ / "4D5307E6.vkcache";
    properties_.vendorID = 0x10005;
    properties_.deviceID = 0x77;
    // Sixteen different bytes, 0xA0 to 0xAF, so that a comparison at a wrong offset cannot match
    // by chance.
    for (uint32_t i = 0; i < VK_UUID_SIZE; ++i)
      properties_.pipelineCacheUUID[i] = uint8_t(0xA0 + i);
  }
  void TearDown() override {
    // The error_code overload does not throw, so a failed removal cannot fail the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A blob as the driver writes it: header length 32, version 1, vendor,
  // device, the cache identifier, then the driver's own bytes.
  std::vector<uint8_t> Blob(uint32_t length = 32, uint32_t version = 1) const {
    // Four little-endian words and the 16 identifier bytes make the 32-byte header; with the 100
    // bytes after it the blob has 132. Length and version are parameters so that a test can make
    // one of them wrong while the rest still fits the device.
    std::vector<uint8_t> blob;
    for (uint32_t v : {length, version, properties_.vendorID, properties_.deviceID}) {
      for (int i = 0; i < 4; ++i)
        blob.push_back(uint8_t(v >> (8 * i)));
    }
    blob.insert(blob.end(), properties_.pipelineCacheUUID,
                properties_.pipelineCacheUUID + VK_UUID_SIZE);
    for (int i = 0; i < 100; ++i)
      blob.push_back(uint8_t(i * 7));
    return blob;
  }

  void Write(const std::vector<uint8_t>& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  std::vector<uint8_t> Read() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_, path_;
  VkPhysicalDeviceProperties properties_{};
};

TEST_F(PipelineCacheFileTest, MissingFileGivesNoDataQuietly) {
  duv::ScopedLogCapture capture;
  // A first run has no cache file yet, so its absence is not worth a log line.
  EXPECT_TRUE(LoadPipelineCacheFile(path_, properties_).empty());
  EXPECT_TRUE(capture.Texts("core", spdlog::level::trace).empty());
}

TEST_F(PipelineCacheFileTest, DataOfThisDeviceIsUsedAsItStands) {
  Write(Blob());
  duv::ScopedLogCapture capture;
  EXPECT_EQ(LoadPipelineCacheFile(path_, properties_), Blob());
  EXPECT_TRUE(capture.Texts("core", spdlog::level::trace).empty());
}

TEST_F(PipelineCacheFileTest, DamagedOrForeignDataIsIgnoredWithALogLine) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* problem;
  };
  // 20 bytes end four bytes into the identifier.
  std::vector<uint8_t> cut = Blob();
  cut.resize(20);
  std::vector<uint8_t> other_device = Blob();
  // Byte 12 is the lowest byte of the device number, so 0x77 becomes 0x76.
  other_device[12] ^= 1;
  std::vector<uint8_t> other_uuid = Blob();
  // Byte 31 is the last one of the identifier: a comparison that stops early would accept this
  // blob.
  other_uuid[31] ^= 0x80;
  // The two broken lengths lie on either side of what is possible: 4096 is more than the 132 bytes
  // there are, and 8 is less than the 32 the fields take up.
  const Case cases[] = {
      {"cut in its header", cut, "shorter than its header"},
      {"header longer than the file", Blob(4096), "a broken header"},
      {"header length too small", Blob(8), "a broken header"},
      {"another header version", Blob(32, 2), "another version"},
      {"another device", other_device, "made by another device or driver"},
      {"another driver", other_uuid, "made by another device or driver"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.bytes);
    duv::ScopedLogCapture capture;
    EXPECT_TRUE(LoadPipelineCacheFile(path_, properties_).empty());
    const auto lines = capture.Texts("core", spdlog::level::trace);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[cindral] pipeline cache " + path_.string() + ": " + c.problem +
                            "; ignored, the cache starts empty");
    // The check on the bytes alone must give the same text as the log line.
    EXPECT_EQ(PipelineCacheDataProblem(c.bytes, properties_), c.problem);
  }
}

TEST_F(PipelineCacheFileTest, SaveReplacesTheFileWhole) {
  // Longer than the new blob (5000 bytes against 132), so a save that wrote over the old file
  // without cutting it would leave a tail of 0xEE.
  Write(std::vector<uint8_t>(5000, 0xEE));
  const std::vector<uint8_t> blob = Blob();
  ASSERT_TRUE(SavePipelineCacheFile(path_, blob));
  EXPECT_EQ(Read(), blob);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_))
    ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left beside it

  // A folder that does not exist: nothing saved, nothing left.
  EXPECT_FALSE(SavePipelineCacheFile(dir_ / "missing" / "x.vkcache", blob));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace cindral
