// The game's shader files: chunk chains inflated to their offsets, the limits
// and faults that refuse a file, the container scan, the lookup of microcode
// tails, and the stand-in game's own file.
#include "draw/game_shaders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xxhash.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "duv/log_capture.h"
#include "shader_file_writer.h"
#include "title_microcode.h"

namespace cindral {
namespace {

namespace fs = std::filesystem;
namespace sfw = shader_file_writer;
using ::testing::ElementsAre;

// The i >> 8 term keeps blocks from repeating: i * 7 alone comes round every 256 bytes, so data
// moved by 256 would look right. With seed 1, bytes 0, 1 and 256 are 1, 8 and 2. Two different
// seeds give buffers that differ at every index, so a chunk put in another's place is noticed.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
  return bytes;
}

// The top byte goes first: 0x01020304 at offset 4 fills bytes 4 to 7 with 01 02 03 04. There is no
// bounds check, so at + 3 must lie inside bytes.
void SetBe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = uint8_t(value >> (24 - 8 * i));
}

// Hashes the words as they lie in memory, so byte order counts: the tests pass words that went
// through FileOrder, to agree with microcode kept in file order.
uint64_t HashWords(const uint32_t* words, uint32_t n) {
  return XXH3_64bits(words, size_t(n) * 4);
}

// The words as they lie in a file: each big-endian.
std::vector<uint32_t> FileOrder(std::span<const uint32_t> words) {
  // The swap gives file order on a little-endian host: 1 becomes 0x01000000, whose bytes in memory
  // are 00 00 00 01.
  std::vector<uint32_t> out;
  for (uint32_t w : words)
    out.push_back(__builtin_bswap32(w));
  return out;
}

// Gives a test a directory of its own. The process id and the test's name in the path keep apart
// tests that run at the same time in separate processes.
class GameShadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("corvane_game_shaders_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier run with the same process id may have left files here, and a stale one could
    // stand in for a file the test needs to be missing. Removing a path that does not exist is no
    // error.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The stream closes when the function returns, so a Load that follows reads the whole file. An
  // empty vector makes a file of 0 bytes, which is a different case from a missing file.
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(root_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  fs::path root_;
};

TEST(ChunkChainTest, ChunksGoToTheirOffsetsWithZerosBetween) {
  const std::vector<uint8_t> a = Pattern(4096, 1), b = Pattern(4096, 2), c = Pattern(4096, 3);
  // All three chains go into this one vector, which must shrink from 12288 bytes to 4096 at the
  // third: decompression replaces what the caller's vector held.
  std::vector<uint8_t> out;
  ASSERT_TRUE(DecompressChunkChain(
      sfw::ChunkChain({{.data = a, .offset = 0}, {.data = b, .offset = 4096}}), out));
  std::vector<uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(out, expected);

  // Out of order, with a gap: 4096 zero bytes between the two.
  ASSERT_TRUE(DecompressChunkChain(
      sfw::ChunkChain({{.data = c, .offset = 8192}, {.data = a, .offset = 0}}), out));
  // Bytes 0 to 4095 are a, 4096 to 8191 zero and 8192 to 12287 c. The length follows the chunk
  // that ends furthest, here the first one in the file.
  expected = a;
  expected.resize(8192, 0);
  expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(out, expected);

  // A later chunk overwrites what an earlier one wrote.
  ASSERT_TRUE(DecompressChunkChain(
      sfw::ChunkChain({{.data = a, .offset = 0}, {.data = Pattern(16, 9), .offset = 100}}), out));
  // Bytes 100 to 115 change and the length stays 4096: a later chunk that ends earlier does not
  // cut the output.
  expected = a;
  std::copy_n(Pattern(16, 9).begin(), 16, expected.begin() + 100);
  EXPECT_EQ(out, expected);
}

TEST(ChunkChainTest, TheChainEndsAtAnotherTagOrANextBeyondTheFile) {
  const std::vector<uint8_t> a = Pattern(300, 1), b = Pattern(300, 2);
  std::vector<uint8_t> out;
  // A next distance past the end: the chain ends, what came is kept.
  ASSERT_TRUE(DecompressChunkChain(sfw::ChunkChain({{.data = a, .next = 1u << 30}}), out));
  EXPECT_EQ(out, a);
  // The second chunk's tag broken: it is not read.
  std::vector<uint8_t> file = sfw::ChunkChain({{.data = a}, {.data = b, .offset = 300}});
  // Counted back from the end, where the last chunk is a 128-byte header and its payload.
  // Deflating b again has to give the length the writer got, or the X would miss the tag.
  const size_t second = file.size() - (128 + sfw::Deflate(b).size());
  file[second] = 'X';
  ASSERT_TRUE(DecompressChunkChain(file, out));
  EXPECT_EQ(out, a);
  // Fewer than 128 bytes left after the first chunk: the chain ends there.
  file = sfw::ChunkChain({{.data = a}});
  file.resize(file.size() + 127, 0);
  // The big-endian word at byte 12 is the distance to the next chunk. Set to the length before the
  // padding, it leads from the chunk at 0 to the 127 added bytes, one short of a header.
  SetBe32(file, 12, uint32_t(file.size() - 127));
  ASSERT_TRUE(DecompressChunkChain(file, out));
  EXPECT_EQ(out, a);
}

TEST(ChunkChainTest, BadChainsAreRefused) {
  const std::vector<uint8_t> data = Pattern(1000, 5);
  // 0x4000000 is 64 MiB, and too_big is one byte more. Its zeros are really deflated for the case
  // below, so the stream yields exactly the N stated and the limit is what refuses it.
  std::vector<uint8_t> too_big(0x4000001, 0), biggest(0x4000000, 0);
  const std::vector<uint8_t> good_payload = sfw::Deflate(data);
  std::vector<uint8_t> cut_payload(good_payload.begin(), good_payload.end() - 10);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool ok;
  };
  std::vector<uint8_t> payload_past_end = sfw::ChunkChain({{.data = data}});
  // The header still states the full payload length, which now ends one byte beyond the file.
  payload_past_end.resize(payload_past_end.size() - 1);
  const std::vector<uint8_t> biggest_file = sfw::ChunkChain({{.data = biggest}});
  std::vector<uint8_t> header_past_end = sfw::ChunkChain({{.data = data}});
  // The word at byte 4 is the header size, made one more than the whole file.
  SetBe32(header_past_end, 4, uint32_t(header_past_end.size() + 1));
  // Several limits are tried from both sides: headers of 127 and 129 bytes, N of 64 MiB and one
  // byte more, N of 999 and 1001 for 1000 real bytes. A file too short for its first header is
  // refused, whereas a short rest after a good chunk just ends the chain.
  const Case cases[] = {
      {"a header of 127 bytes", sfw::ChunkChain({{.data = data, .header_size = 127}}), false},
      {"a header longer than the file", header_past_end, false},
      {"a header of 129 bytes", sfw::ChunkChain({{.data = data, .header_size = 129}}), true},
      {"a payload that runs past the end", payload_past_end, false},
      {"N over 64 MiB",
       sfw::ChunkChain(
           {{.data = {}, .uncompressed_size = 0x4000001, .payload = sfw::Deflate(too_big)}}),
       false},
      {"N of 64 MiB", biggest_file, true},
      {"O over 256 MiB", sfw::ChunkChain({{.data = data, .offset = 0x10000001}}), false},
      {"a stream that yields fewer bytes than N",
       sfw::ChunkChain({{.data = data, .uncompressed_size = 1001}}), false},
      {"a stream that needs more room than N",
       sfw::ChunkChain({{.data = data, .uncompressed_size = 999}}), false},
      {"a stream cut short", sfw::ChunkChain({{.data = data, .payload = cut_payload}}), false},
      {"bytes that are not DEFLATE",
       sfw::ChunkChain({{.data = data, .payload = std::vector<uint8_t>(64, 0xFF)}}), false},
      {"a CHNK file of fewer than 128 bytes", {'C', 'H', 'N', 'K', 0, 0, 0, 0}, false},
      {"a chain whose only chunk is empty", sfw::ChunkChain({{.data = {}}}), false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(DecompressChunkChain(c.file, out), c.ok) << c.what;
    if (!c.ok) continue;
    // Comparing the files tells the accepted 64 MiB row from the accepted row of 1000 bytes.
    EXPECT_EQ(out.size(), c.file == biggest_file ? 0x4000000u : data.size()) << c.what;
  }
}

TEST(ShaderContainerTest, KindWordsAndDistancesFollowTheRules) {
  const uint32_t code[] = {1, 2, 3};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> stages;  // of the entries found
  };
  // The last kind byte and the stage number run opposite ways: 01 is stage 0 and 00 is stage 1.
  // Changing byte 3 alone leaves the rest of the container valid, so the row with 02 turns on the
  // kind word.
  auto kind = [&](uint8_t last) {
    std::vector<uint8_t> bytes = sfw::Container(0, code);
    bytes[3] = last;
    return bytes;
  };
  // Distances run from 12 to 65536, both included, in steps of 4. The rows 8 and 65540 are the
  // nearest multiples outside, and 14 is in range but off the step.
  const Case cases[] = {
      {"10 2A 11 01: vertex", kind(0x01), {0}},
      {"10 2A 11 00: pixel", kind(0x00), {1}},
      {"10 2A 11 02: none", kind(0x02), {}},
      {"distance 8", sfw::Container(0, code, 8), {}},
      {"distance 65540", sfw::Container(0, code, 65540), {}},
      {"distance 14, not a multiple of 4", sfw::Container(0, code, 14), {}},
      {"distance 12", sfw::Container(0, code, 12), {0}},
      {"distance 65536", sfw::Container(1, code, 65536), {1}},
  };
  for (const Case& c : cases) {
    std::vector<GameShaderEntry> entries;
    FindShaderContainers(c.bytes, entries);
    std::vector<uint8_t> stages;
    for (const GameShaderEntry& e : entries)
      stages.push_back(e.stage);
    EXPECT_EQ(stages, c.stages) << c.what;
  }

  // Microcode that would end past the file, a size of 0 and one not a
  // multiple of 4 make no entry.
  std::vector<uint8_t> past_end = sfw::Container(0, code);
  // The size word still says 12 bytes of microcode, and 11 are left.
  past_end.pop_back();
  std::vector<uint8_t> zero = sfw::Container(0, code);
  // Byte 11 is the low byte of the big-endian size word, which held 12 for three words. The 10
  // used below would still fit in the file, so it fails for not being a multiple of 4.
  zero[11] = 0;
  std::vector<uint8_t> odd = sfw::Container(0, code);
  odd[11] = 10;
  for (const auto& bytes : {past_end, zero, odd}) {
    std::vector<GameShaderEntry> entries;
    FindShaderContainers(bytes, entries);
    EXPECT_TRUE(entries.empty());
  }

  // The scan goes on inside a container's microcode, on 4-byte steps only.
  std::vector<uint8_t> outer = sfw::Container(1, std::vector<uint32_t>(8, 0));
  const std::vector<uint8_t> inner = sfw::Container(0, code);
  // Overwrites from byte 12 without growing outer, so the first 12 bytes still announce 8 words of
  // microcode.
  std::copy(inner.begin(), inner.end(), outer.begin() + 12);
  outer.insert(outer.begin(), {0, 0});  // 2 bytes in: nothing on a 4-byte step
  std::vector<GameShaderEntry> entries;
  FindShaderContainers(outer, entries);
  EXPECT_TRUE(entries.empty());
  outer.erase(outer.begin(), outer.begin() + 2);
  FindShaderContainers(outer, entries);
  // Stops the test before the indexing below if an entry is lacking. The outer container comes
  // first because entries follow their place in the file.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].stage, 1);
  EXPECT_EQ(entries[0].dword_count, 8u);
  EXPECT_EQ(entries[1].stage, 0);
  EXPECT_EQ(entries[1].dword_count, 3u);
  // Microcode stays in file order: the word 3 reads as 0x03000000.
  EXPECT_EQ(entries[1].microcode[2], __builtin_bswap32(3));
}

TEST_F(GameShadersTest, FindMatchesTailsAndTheFirstTailWins) {
  // All three codes end in 1, 2, 3, so one hash fits a tail in each, and the stage and the order
  // of the containers must decide.
  const uint32_t long_code[] = {9, 8, 7, 1, 2, 3};
  const uint32_t same_tail[] = {5, 1, 2, 3};
  const uint32_t pixel[] = {1, 2, 3};
  std::vector<uint8_t> contents = sfw::Container(0, long_code);
  for (const auto& c : {sfw::Container(0, same_tail), sfw::Container(1, pixel)})
    contents.insert(contents.end(), c.begin(), c.end());
  Write("shaders.bin", sfw::ChunkedFile(contents, 40));
  const char* names[] = {"shaders.bin"};
  GameShaders shaders;
  ASSERT_TRUE(shaders.Load(root_, names, 1));
  ASSERT_EQ(shaders.entries().size(), 3u);

  const std::vector<uint32_t> tail = FileOrder(pixel);
  const uint64_t hash = HashWords(tail.data(), 3);
  // Find takes a stage, a length in words and the hash of that many last words. The first
  // container has 6 words, so its tail starts at word 6 - 3 = 3. The second matches too but comes
  // later.
  const uint32_t* vertex = shaders.Find(0, 3, hash);
  ASSERT_NE(vertex, nullptr);
  EXPECT_EQ(vertex, shaders.entries()[0].microcode + 3);  // the first container's tail
  EXPECT_EQ(shaders.Find(1, 3, hash), shaders.entries()[2].microcode);
  EXPECT_EQ(shaders.Find(0, 7, hash), nullptr);  // longer than every container
  EXPECT_EQ(shaders.Find(1, 3, hash ^ 1), nullptr);
  // Candidates takes no hash: it gives the place of the last 4 words in the stage's containers
  // that are long enough, 6 - 4 = 2 and 4 - 4 = 0. The pixel container has 3 words and gives none.
  EXPECT_THAT(shaders.Candidates(0, 4),
              ElementsAre(shaders.entries()[0].microcode + 2, shaders.entries()[1].microcode));
  EXPECT_TRUE(shaders.Candidates(1, 4).empty());
}

TEST_F(GameShadersTest, LoadSkipsMissingAndUndecodableFiles) {
  const uint32_t code[] = {1, 2, 3};
  Write("raw.bin", sfw::Container(1, code));  // not a chain: scanned as it stands
  // The stream holds 200 bytes and the header states 10, so it needs more room than N and is
  // refused.
  Write("bad.bin", sfw::ChunkChain({{.data = Pattern(200, 1), .uncompressed_size = 10}}));
  Write("empty.bin", {});
  const char* names[] = {"missing.bin", "bad.bin", "raw.bin", "empty.bin"};
  duv::ScopedLogCapture capture;
  GameShaders shaders;
  // One container from one file is enough for success, whatever became of the others.
  ASSERT_TRUE(shaders.Load(root_, names, 4));
  ASSERT_EQ(shaders.entries().size(), 1u);
  EXPECT_EQ(shaders.entries()[0].stage, 1);
  const auto at = [&](const char* name) { return (root_ / name).string(); };
  // Exactly one message per file, in the order of names. An empty file counts as read: it is
  // scanned and reports 0 containers.
  EXPECT_THAT(
      capture.Texts("core", spdlog::level::info),
      ElementsAre(
          "[cindral] pipeline list: the game's shader file " + at("missing.bin") + " is missing",
          "[cindral] pipeline list: " + at("bad.bin") + " could not be decompressed",
          "[cindral] pipeline list: 1 shader containers in " + at("raw.bin"),
          "[cindral] pipeline list: 0 shader containers in " + at("empty.bin")));

  GameShaders none;
  // The count of 2 limits the list to the missing and the undecodable file, so no container is
  // found and Load reports failure.
  EXPECT_FALSE(none.Load(root_, names, 2));
}

TEST(StandInShaderFileTest, HoldsTheTitlesShaders) {
  const char* names[] = {"data/compressed/FXFILES/MaterialLibrary.bin.xen"};
  std::vector<uint8_t> raw;
  {
    std::ifstream in(fs::path(CORVANE_BIN_DIR) / "assets" / names[0], std::ios::binary);
    raw.assign(std::istreambuf_iterator<char>(in), {});
  }
  // A stream that failed to open yields no bytes, so this also catches a missing file before
  // begin() + 4 would pass the end.
  ASSERT_GE(raw.size(), 4u);
  EXPECT_EQ(std::string(raw.begin(), raw.begin() + 4), "CHNK");
  GameShaders shaders;
  ASSERT_TRUE(shaders.Load(fs::path(CORVANE_BIN_DIR) / "assets", names, 1));
  namespace image = tamba::image;
  struct Shader {
    uint8_t stage;
    std::span<const uint32_t> words;
  };
  const Shader expected[] = {{0, image::kVertexShaderMicrocode},
                             {1, image::kPixelShaderMicrocode},
                             {0, image::kAttributeVertexShaderMicrocode},
                             {1, image::kTexturePixelShaderMicrocode},
                             {1, image::kColorPixelShaderMicrocode}};
  // The exact count makes an extra container fail as well as a lost one.
  ASSERT_EQ(shaders.entries().size(), std::size(expected));
  for (const Shader& s : expected) {
    // The title's arrays are in host order, while Find hashes and returns words in file order.
    const std::vector<uint32_t> words = FileOrder(s.words);
    const uint32_t n = uint32_t(words.size());
    const uint32_t* found = shaders.Find(s.stage, n, HashWords(words.data(), n));
    ASSERT_NE(found, nullptr);
    // A matching hash is not taken as enough: the n words at the returned place are compared one
    // by one.
    EXPECT_TRUE(std::equal(words.begin(), words.end(), found));
  }
}

}  // namespace
}  // namespace cindral
