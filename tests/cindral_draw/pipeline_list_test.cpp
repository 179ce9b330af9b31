// The pipeline list: its file read and written byte for byte, the four read
// errors, the atomic replace, the vertex-fetch scan, and a list made from
// storages and rebuilt from the game's files.
#include "draw/pipeline_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xxhash.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "draw/game_shaders.h"
#include "duv/log_capture.h"
#include "shader_file_writer.h"
#include "title_microcode.h"

namespace cindral {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks the pipeline list from its bytes up to a full round trip. Le and Header build files by
// hand, so the format is compared with literal bytes and not with the writer's own output. For the
// round trip, a small game file is loaded, storages are filled with its shaders and with altered
// copies, MakePipelineList reduces them to hashes and patches, and RebuildFromList turns these
// back into microcode. Guest and Hash must be used together there, since a shader is known by the
// hash of its big-endian words.
void Le(std::vector<uint8_t>& out, uint64_t v, int size) {
  for (int i = 0; i < size; ++i)
    out.push_back(uint8_t(v >> (8 * i)));
}

// 32 bytes: the magic, the list format at offset 4, the storage version at 8, the description size
// at 12, the title at 16, and zeros from 20 on. The tests that spoil a header rely on these
// offsets.
std::vector<uint8_t> Header(uint32_t title, uint32_t desc_size = 96) {
  std::vector<uint8_t> h = {'K', 'Z', 'P', 'L'};
  Le(h, 1, 4);
  Le(h, 2, 4);
  Le(h, desc_size, 4);
  Le(h, title, 4);
  h.resize(32, 0);
  return h;
}

// Words as the GPU and the files hold them: big-endian.
std::vector<uint32_t> Guest(std::span<const uint32_t> values) {
  // On a little-endian host the swap puts the high byte first in memory: 0x00000507 lies there as
  // 00 00 05 07.
  std::vector<uint32_t> out;
  for (uint32_t v : values)
    out.push_back(__builtin_bswap32(v));
  return out;
}

// Hashes the bytes as they lie in memory, so host-order words would give another hash than the one
// stored for the same shader.
uint64_t Hash(const std::vector<uint32_t>& words) {
  return XXH3_64bits(words.data(), words.size() * 4);
}

// The host shader handles are left unset. The storage writes them as zero, and a key that went
// through it can still be compared with a new Key of the same arguments.
PipelineKey Key(uint64_t vertex, uint64_t pixel, uint8_t topology = 3) {
  PipelineKey key;
  key.vertex_hash = vertex;
  key.pixel_hash = pixel;
  key.desc.topology = topology;
  key.desc.color_count = 1;
  key.desc.color_formats[0] = 28;  // RGBA8_UNORM
  key.desc.sample_count = 1;
  key.desc.cull_mode = 1;   // none
  key.desc.depth_func = 8;  // always
  key.desc.targets[0].write_mask = 0xF;
  return key;
}

class PipelineListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name keep test processes that run side by side out of each other's
    // folders. A process number can come round again, so a folder left by an earlier run is
    // removed first.
    dir_ = fs::temp_directory_path() /
           ("corvane_pipeline_list_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // The game's file: the stand-in vertex and pixel shaders, raw.
  void LoadGame(GameShaders& shaders) {
    // Three containers lie end to end in one file, so the loader also has to find shaders that do
    // not start at its beginning.
    std::vector<uint8_t> file;
    for (const auto& c :
         {shader_file_writer::Container(0, tamba::image::kVertexShaderMicrocode),
          shader_file_writer::Container(1, tamba::image::kPixelShaderMicrocode),
          shader_file_writer::Container(0, tamba::image::kAttributeVertexShaderMicrocode)}) {
      file.insert(file.end(), c.begin(), c.end());
    }
    WriteBytes(dir_ / "game.bin", file);
    const char* names[] = {"game.bin"};
    // A failed ASSERT leaves this helper only; the calling test would go on with no shaders
    // loaded.
    ASSERT_TRUE(shaders.Load(dir_, names, 1));
  }

  fs::path dir_;
};

TEST_F(PipelineListTest, WriteGivesTheFileByteForByteAndReadGivesTheListBack) {
  PipelineList list{.title_id = 0x3C710D2E};
  // A patched shader: hash is that of the microcode the GPU received, game_hash that of the shader
  // in the game's files. Mask 0x1800 has bits 11 and 12 set, hence two values.
  list.shaders.push_back({.stage = 0,
                          .dword_count = 12,
                          .hash = 0x1111,
                          .game_hash = 0x2222,
                          .patches = {{.instruction = 2, .mask = 0x1800, .values = {7, 5}}}});
  list.shaders.push_back({.stage = 1, .dword_count = 6, .hash = 0x3333, .game_hash = 0x3333});
  list.translations.push_back({.stage = 1, .hash = 0x3333, .modification = 0x44});
  PipelineKey key = Key(0x1111, 0x3333);
  key.desc.vertex_shader = 0xAAAA;  // host handles are not written
  list.pipelines.push_back(key);

  std::vector<uint8_t> expected = Header(0x3C710D2E);
  expected.push_back('S');
  // The head of a shader record takes 24 bytes: tag 1, stage 1, dword count 4, two hashes of 8,
  // patch count 2.
  Le(expected, 0, 1), Le(expected, 12, 4), Le(expected, 0x1111, 8), Le(expected, 0x2222, 8);
  // A patch has no count of its values; a reader must take it from the bits set in the mask. Two
  // bits here mean 2 + 2 + 2 * 4 = 12 bytes, and a wrong count would shift everything after it.
  Le(expected, 1, 2), Le(expected, 2, 2), Le(expected, 0x1800, 2), Le(expected, 7, 4);
  Le(expected, 5, 4);
  expected.push_back('S');
  Le(expected, 1, 1), Le(expected, 6, 4), Le(expected, 0x3333, 8), Le(expected, 0x3333, 8);
  Le(expected, 0, 2);
  expected.push_back('T');
  Le(expected, 1, 1), Le(expected, 0x3333, 8), Le(expected, 0x44, 8);
  expected.push_back('P');
  // The key is written as it lies in memory, 32 bytes and then the 96 of the description, with the
  // handles zeroed. Moving or resizing a field of PipelineKey therefore changes the file format.
  PipelineKey stored = key;
  stored.desc.vertex_shader = 0;
  const auto* raw = reinterpret_cast<const uint8_t*>(&stored);
  expected.insert(expected.end(), raw, raw + 128);
  EXPECT_EQ(PipelineListBytes(list), expected);

  const fs::path path = dir_ / "3C710D2E.pipelines.list";
  WriteBytes(path, {'o', 'l', 'd'});
  ASSERT_TRUE(list.Write(path));
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir_))
    files.push_back(entry.path());
  EXPECT_THAT(files, ElementsAre(path));  // replaced, nothing left beside it
  PipelineList read;
  std::string error;
  ASSERT_TRUE(PipelineList::Read(read, path, error)) << error;
  EXPECT_EQ(read.title_id, list.title_id);
  EXPECT_EQ(read.shaders, list.shaders);
  ASSERT_EQ(read.translations.size(), 1u);
  EXPECT_EQ(read.translations[0].modification, 0x44u);
  EXPECT_THAT(read.pipelines, ElementsAre(stored));

  // Where it cannot be moved into place, the old file is untouched.
  fs::create_directories(dir_ / "busy" / "inside");
  // A file cannot be renamed over a folder that holds something, so the last step of the write
  // fails here and Write has to report it.
  EXPECT_FALSE(list.Write(dir_ / "busy"));
  EXPECT_TRUE(fs::is_directory(dir_ / "busy" / "inside"));
  EXPECT_FALSE(list.Write(dir_ / "no_folder" / "x.list"));
}

TEST_F(PipelineListTest, ReadRefusesFaultsWithTheirTexts) {
  // A P record needs 128 bytes after its tag and gets 100.
  std::vector<uint8_t> cut_pipeline = Header(7);
  cut_pipeline.push_back('P');
  cut_pipeline.resize(cut_pipeline.size() + 100, 0);
  // The 21 zeros are stage, dword count and both hashes (1 + 4 + 8 + 8); the patch count after
  // them announces a patch, and the file ends.
  std::vector<uint8_t> cut_patch = Header(7);
  cut_patch.push_back('S');
  cut_patch.resize(cut_patch.size() + 21, 0);
  Le(cut_patch, 1, 2);  // one patch, not there
  // One whole translation (stage 1, hash 8, modification 8), then a byte that is no tag.
  std::vector<uint8_t> damaged = Header(7);
  damaged.push_back('T');
  damaged.resize(damaged.size() + 17, 0);
  damaged.push_back('X');
  std::vector<uint8_t> wrong_magic = Header(7);
  wrong_magic[3] = 'S';
  std::vector<uint8_t> format_2 = Header(7);
  format_2[4] = 2;
  std::vector<uint8_t> storage_3 = Header(7);
  storage_3[8] = 3;
  const std::vector<uint8_t> header = Header(7);
  const std::vector<uint8_t> short_header(header.begin(), header.end() - 1);
  struct Case {
    const char* what;
    std::optional<std::vector<uint8_t>> bytes;  // none: no file
    std::string error;                          // empty: read
    size_t shaders, translations, pipelines;
  } cases[] = {
      {"no file", std::nullopt, "missing", 0, 0, 0},
      {"31 bytes", short_header, "not a pipeline list", 0, 0, 0},
      {"another magic", wrong_magic, "not a pipeline list", 0, 0, 0},
      {"list format 2", format_2, "made for another Cindral version", 0, 0, 0},
      {"storage version 3", storage_3, "made for another Cindral version", 0, 0, 0},
      {"95 at offset 12", Header(7, 95), "made for another Cindral version", 0, 0, 0},
      {"the header alone", Header(7), "", 0, 0, 0},
      {"a pipeline cut short", cut_pipeline, "", 0, 0, 0},
      {"a patch cut short", cut_patch, "", 0, 0, 0},
      {"an X where a tag is due", damaged, "damaged", 0, 1, 0},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_ / "list";
    // Takes away the file of the case before, so that the case without bytes really finds none.
    fs::remove(path);
    if (c.bytes) WriteBytes(path, *c.bytes);
    PipelineList list;
    std::string error;
    // A record cut off by the end of the file is dropped and Read still succeeds. An unknown tag
    // makes it fail, yet what was read before it stays in the list, as the last case shows with
    // its one translation.
    EXPECT_EQ(PipelineList::Read(list, path, error), c.error.empty()) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    if (c.error.empty()) {
      EXPECT_EQ(list.title_id, 7u) << c.what;
    }
    EXPECT_EQ(list.shaders.size(), c.shaders) << c.what;
    EXPECT_EQ(list.translations.size(), c.translations) << c.what;
    EXPECT_EQ(list.pipelines.size(), c.pipelines) << c.what;
  }
}

TEST(VertexFetchTest, FindsTheFetchesOfTheExecutedClauses) {
  namespace image = tamba::image;
  const auto vertex = Guest(image::kVertexShaderMicrocode);
  const auto attribute = Guest(image::kAttributeVertexShaderMicrocode);
  const auto texture = Guest(image::kTexturePixelShaderMicrocode);
  // The results are instruction numbers, not dword offsets. An instruction takes three dwords, so
  // number 2 covers dwords 6 to 8. With a count of 8 its last dword is missing, and it must not be
  // reported, or a patch would reach past the shader.
  EXPECT_THAT(FindVertexFetches(vertex.data(), 12), ElementsAre(2));
  EXPECT_THAT(FindVertexFetches(attribute.data(), 21), ElementsAre(3, 4));
  EXPECT_THAT(FindVertexFetches(texture.data(), 12), IsEmpty());  // a texture fetch
  EXPECT_THAT(FindVertexFetches(vertex.data(), 8), IsEmpty());    // its fetch cut off
}

TEST(VertexFetchTest, PatchesWriteTheirFieldsInBitOrder) {
  std::vector<uint32_t> words(3, 0);
  // Fetch constant index (bits 20-24 of dword 0), stride and offset (dword 2).
  ApplyPatches(words.data(), 3, {{.instruction = 0, .mask = 0x1801, .values = {0x3F, 7, 5}}});
  // Values go to the set mask bits from the lowest up: 0x1801 gives 0x3F to bit 0, 7 to bit 11 and
  // 5 to bit 12. 0x3F is cut to 0x1F so that it cannot spill into the neighbouring bits.
  EXPECT_EQ(__builtin_bswap32(words[0]), 0x1Fu << 20);  // masked to 5 bits
  // Stride 7 sits in the low bits and offset 5 from bit 8 on, which makes 0x507.
  EXPECT_EQ(__builtin_bswap32(words[2]), 0x507u);
  // A bit without a value changes nothing; a dword past the shader neither.
  std::vector<uint32_t> two(2, 0);
  // Mask 0x0808 has bits 3 and 11. The value for bit 3 lands in dword 1, while bit 11 is the
  // stride in dword 2, which a shader of two dwords does not have. The second patch sets bit 0 but
  // brings no value, so dword 0 stays zero.
  ApplyPatches(two.data(), 2,
               {{.instruction = 0, .mask = 0x0808, .values = {0xABC, 7}},
                {.instruction = 0, .mask = 0x0001, .values = {}}});
  EXPECT_EQ(two[0], 0u);
  EXPECT_EQ(__builtin_bswap32(two[1]), 0xABCu);
}

TEST_F(PipelineListTest, MakeListTakesEachOnceAndOnlyWhatTheGameHolds) {
  namespace image = tamba::image;
  GameShaders game;
  LoadGame(game);
  const auto vertex = Guest(image::kVertexShaderMicrocode);
  const auto pixel = Guest(image::kPixelShaderMicrocode);
  // Stride 7 and offset 5 in the fetch (instruction 2, dword 8).
  auto restrided = vertex;
  // Dword 8 is 2 * 3 + 2, the third dword of instruction 2.
  restrided[8] = __builtin_bswap32(0x00000507);
  // Bit 31 of the fetch's dword 2: outside every patch field.
  auto beyond = vertex;
  // A change that no patch can express must keep the shader out of the list, as it could not be
  // rebuilt to the same hash.
  beyond[8] = __builtin_bswap32(0x80000003);
  // Outside any fetch: not the game's.
  auto foreign_pixel = pixel;
  foreign_pixel[0] ^= 1;

  const fs::path first = dir_ / "a.pipelines", second = dir_ / "b.pipelines";
  {
    PipelineStorage storage;
    StoredRecords ignored;
    ASSERT_TRUE(storage.Open(first, ignored));
    storage.AddShader(0, Hash(vertex), vertex.data(), 12);
    storage.AddShader(1, Hash(pixel), pixel.data(), 6);
    storage.AddShader(0, Hash(restrided), restrided.data(), 12);
    storage.AddTranslation(0, Hash(vertex), 1);
    // This storage names the shader without holding it; its microcode comes only with the second
    // one. The translation is left out because the game lacks the shader.
    storage.AddTranslation(1, Hash(foreign_pixel), 1);
    storage.AddPipeline(Key(Hash(vertex), Hash(pixel)));
    // Pixel hash 0 stands for no pixel shader: this pipeline is kept although no shader has that
    // hash.
    storage.AddPipeline(Key(Hash(restrided), 0));
    storage.AddPipeline(Key(Hash(vertex), Hash(foreign_pixel)));
    // Added records wait in a queue until Flush, so it comes before Open turns the same object to
    // the second file.
    storage.Flush();
    ASSERT_TRUE(storage.Open(second, ignored));
    storage.AddShader(0, Hash(vertex), vertex.data(), 12);  // again, from another run
    storage.AddShader(0, Hash(beyond), beyond.data(), 12);
    storage.AddShader(1, Hash(foreign_pixel), foreign_pixel.data(), 6);
    storage.AddTranslation(0, Hash(vertex), 1);
    storage.AddPipeline(Key(Hash(vertex), Hash(pixel)));
    storage.AddPipeline(Key(Hash(beyond), Hash(pixel)));
    storage.Flush();
  }

  duv::ScopedLogCapture capture;
  PipelineList list;
  PipelineListStats stats;
  ASSERT_TRUE(MakePipelineList(game, 0x3C710D2E, {first, second}, list, stats));
  EXPECT_EQ(list.title_id, 0x3C710D2Eu);
  ASSERT_EQ(list.shaders.size(), 3u);
  // The shaders come in the order in which the storages first show them. One found unchanged in
  // the game's files has equal hashes and no patches.
  EXPECT_EQ(list.shaders[0],
            (ListShaderRecord{
                .stage = 0, .dword_count = 12, .hash = Hash(vertex), .game_hash = Hash(vertex)}));
  EXPECT_EQ(list.shaders[1],
            (ListShaderRecord{
                .stage = 1, .dword_count = 6, .hash = Hash(pixel), .game_hash = Hash(pixel)}));
  // Stride and offset are recorded as a patch on the game's own vertex shader, which game_hash
  // names.
  EXPECT_EQ(list.shaders[2],
            (ListShaderRecord{.stage = 0,
                              .dword_count = 12,
                              .hash = Hash(restrided),
                              .game_hash = Hash(vertex),
                              .patches = {{.instruction = 2, .mask = 0x1800, .values = {7, 5}}}}));
  ASSERT_EQ(list.translations.size(), 1u);
  EXPECT_EQ(list.translations[0].hash, Hash(vertex));
  EXPECT_THAT(list.pipelines, ElementsAre(Key(Hash(vertex), Hash(pixel)), Key(Hash(restrided), 0)));
  EXPECT_EQ(stats.storages, 2u);
  // The five are vertex, pixel, restrided, beyond and foreign_pixel; the vertex shader in both
  // storages counts once. Three are kept and two left out. The beyond shader is counted twice
  // among those left out, as not in the files and as patched beyond the layout.
  EXPECT_EQ(stats.distinct_shaders, 5u);
  EXPECT_EQ(stats.pixel_shaders, 1u);
  EXPECT_EQ(stats.vertex_shaders, 2u);
  EXPECT_EQ(stats.not_in_game_files, 2u);
  EXPECT_EQ(stats.patched_beyond_layout, 1u);
  EXPECT_EQ(stats.translations, 1u);
  EXPECT_EQ(stats.pipelines, 2u);
  EXPECT_EQ(stats.translations_left_out, 1u);
  // One needs foreign_pixel and the other beyond. A pipeline goes as soon as one of its shaders is
  // left out.
  EXPECT_EQ(stats.pipelines_left_out, 2u);
  EXPECT_THAT(capture.Texts("core", spdlog::level::warn),
              ElementsAre(fmt::format("[cindral] pipeline list: vertex shader {:016X} (12 dwords) "
                                      "left out: not in the game's shader files",
                                      Hash(beyond)),
                          fmt::format("[cindral] pipeline list: pixel shader {:016X} (6 dwords) "
                                      "left out: not in the game's shader files",
                                      Hash(foreign_pixel))));

  // Rebuilt from the game's files: the microcode as the GPU received it.
  StoredRecords rebuilt;
  RebuildStats rebuild;
  // Each shader is looked up by game_hash, patched, and compared by hash with what the list says.
  // The words compared below are big-endian again, as the storage took them.
  RebuildFromList(list, game, rebuilt, rebuild);
  ASSERT_EQ(rebuilt.shaders.size(), 3u);
  EXPECT_EQ(rebuilt.shaders[2].words, restrided);
  EXPECT_EQ(rebuilt.shaders[1].words, pixel);
  EXPECT_EQ(rebuild.rebuilt, 3u);
  EXPECT_EQ(rebuild.translations, 1u);
  EXPECT_EQ(rebuild.pipelines, 2u);

  // A list that names what the files lack, or another result.
  list.shaders[1].game_hash ^= 1;
  // Stride 8 gives dword 0x508 instead of 0x507, so the patched shader no longer has the hash in
  // the list and is refused.
  list.shaders[2].patches[0].values[0] = 8;
  // The records are cleared by hand, but the counters are not: RebuildFromList starts them anew,
  // as rebuilt going from 3 to 1 shows.
  rebuilt = {};
  RebuildFromList(list, game, rebuilt, rebuild);
  EXPECT_EQ(rebuild.rebuilt, 1u);
  EXPECT_EQ(rebuild.not_found, 1u);
  EXPECT_EQ(rebuild.other_hash, 1u);
  EXPECT_EQ(rebuild.translations, 1u);
  // The first pipeline has lost its pixel shader and the second its vertex shader. The translation
  // stays, as it belongs to the unchanged vertex shader.
  EXPECT_EQ(rebuild.pipelines, 0u);

  capture.Clear();
  // One unreadable storage fails the whole call, though the first is readable: a list made from
  // part of the runs would lack pipelines without anyone noticing.
  EXPECT_FALSE(MakePipelineList(game, 1, {first, dir_ / "none.pipelines"}, list, stats));
  EXPECT_THAT(capture.Texts("core", spdlog::level::err),
              ElementsAre("[cindral] pipeline list: " + (dir_ / "none.pipelines").string() +
                          " is missing or of another version"));
}

}  // namespace
}  // namespace cindral
