// The pipeline storage file: its bytes, the keys that keep records single,
// repair of a cut end, restart of another version, write failures, and a
// writer killed at random points during appends.
#include "draw/pipeline_storage.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/temp_folder.h"
#include "duv/log_capture.h"

namespace cindral {
namespace {

namespace fs = std::filesystem;

// Holds the storage file to exact bytes and to its behaviour when the file is damaged, cannot be
// written, or is left by a killed writer. Small builders (Header, ShaderRecord, TranslationRecord,
// PipelineRecord) lay out the format by hand, and the tests compare their output with what
// PipelineStorage writes or feed it in. The order of calls is Open, which reads, repairs and
// reports what is there, then Add calls that only queue, then Flush, which appends. Records are
// told apart by their keys, so adding one again must leave the file as it is.
std::vector<uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The low byte comes first whatever the host, so the expected bytes do not depend on it: Le(out,
// 96, 4) adds 60 00 00 00 in hex.
void Le(std::vector<uint8_t>& out, uint64_t v, int size) {
  for (int i = 0; i < size; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The header written out by hand: "KZPS", 2, 96, 0.
std::vector<uint8_t> Header(uint32_t version = 2, uint32_t desc_size = 96) {
  // 16 bytes. The parameters let a test make a file of another version or description size, which
  // Open has to start again.
  std::vector<uint8_t> h = {'K', 'Z', 'P', 'S'};
  Le(h, version, 4);
  Le(h, desc_size, 4);
  Le(h, 0, 4);
  return h;
}

// A head of 14 bytes (tag, stage, word count, hash) and then the code. The count is in words of
// four bytes, so code must have a multiple of four: 12 bytes give 3.
std::vector<uint8_t> ShaderRecord(uint8_t stage, uint64_t hash, const std::vector<uint8_t>& code) {
  std::vector<uint8_t> r = {'S', stage};
  Le(r, code.size() / 4, 4);
  Le(r, hash, 8);
  r.insert(r.end(), code.begin(), code.end());
  return r;
}

// 18 bytes, with no length field: a reader knows the size from the tag.
std::vector<uint8_t> TranslationRecord(uint8_t stage, uint64_t hash, uint64_t modification) {
  std::vector<uint8_t> r = {'T', stage};
  Le(r, hash, 8);
  Le(r, modification, 8);
  return r;
}

// Different seeds give different vertex and pixel hashes, hence different pipelines. The host
// handles are set to non-zero values on purpose, so that a storage that failed to zero them would
// be caught in the byte comparison.
PipelineKey SampleKey(uint64_t seed) {
  PipelineKey key;
  key.vertex_hash = 0x1122334455667788ull ^ seed;
  key.vertex_modification = 3;
  key.pixel_hash = 0xA1B2C3D4E5F60718ull + seed;
  key.pixel_modification = 9;
  key.desc.vertex_shader = 0xDEADBEEF00000000ull | seed;
  key.desc.pixel_shader = 0xFEEDF00Dull;
  key.desc.color_formats[0] = 29;
  key.desc.color_count = 1;
  key.desc.sample_count = 1;
  key.desc.topology = 1;
  key.desc.cull_mode = 3;   // back
  key.desc.depth_func = 8;  // always
  key.desc.depth_bias = -16784;
  key.desc.targets[0].write_mask = 0xF;
  return key;
}

// The stored bytes of `key`: its 128 bytes with bytes 32 to 47 zero.
std::vector<uint8_t> PipelineRecord(const PipelineKey& key) {
  std::vector<uint8_t> r(129);
  r[0] = 'P';
  // The key is stored as it lies in memory, so its layout is part of the file format. The two
  // handles start 32 bytes into the key, which with the tag is bytes 33 to 48 of the record. They
  // mean nothing in another run, and zeroing them makes equal pipelines equal in the file.
  std::memcpy(r.data() + 1, &key, 128);
  std::fill(r.begin() + 1 + 32, r.begin() + 1 + 48, uint8_t(0));
  return r;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

class PipelineStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::NewTempFolder("corvane_kzps_");
    ASSERT_FALSE(dir_.empty());
    // The folder in between is not made here; Open has to create it, and tests that write the file
    // themselves must do so first.
    path_ = dir_ / "cindral" / "4D5307E6.pipelines";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_, path_;
};

// Three words in the byte order of the file. The tests copy them into words with memcpy, so they
// must come out of the storage with no byte swapped.
const std::vector<uint8_t> kCode = {0x00, 0x01, 0x02, 0x03, 0x10, 0x20,
                                    0x30, 0x40, 0xAA, 0xBB, 0xCC, 0xDD};

TEST_F(PipelineStorageTest, NewFileHoldsTheHeaderThenTheRecordsAsAdded) {
  duv::ScopedLogCapture capture;
  PipelineStorage storage;
  StoredRecords read;
  ASSERT_TRUE(storage.Open(path_, read));
  EXPECT_TRUE(storage.storing());
  // Open writes the header at once, so even a run that adds nothing leaves a valid file.
  EXPECT_EQ(FileBytes(path_), Header());
  EXPECT_TRUE(capture.Texts("core", spdlog::level::info).empty());

  std::vector<uint32_t> words(3);
  std::memcpy(words.data(), kCode.data(), kCode.size());
  const PipelineKey key = SampleKey(1);
  storage.AddShader(1, 0x0123456789ABCDEFull, words.data(), 3);
  storage.AddTranslation(1, 0x0123456789ABCDEFull, 0x42);
  storage.AddPipeline(key);
  EXPECT_EQ(FileBytes(path_), Header());  // nothing written before the flush
  // The records must land in the order of the Add calls; the comparison below covers the whole
  // file.
  storage.Flush();
  const auto expected =
      Concat({Header(), ShaderRecord(1, 0x0123456789ABCDEFull, kCode),
              TranslationRecord(1, 0x0123456789ABCDEFull, 0x42), PipelineRecord(key)});
  EXPECT_EQ(FileBytes(path_), expected);
  // In total 189 bytes: the header, a shader of 14 + 12, a translation and a pipeline.
  EXPECT_EQ(expected.size(), 16u + 14 + 12 + 18 + 129);

  StoredRecords again;
  EXPECT_TRUE(ReadPipelineStorage(path_, again));
  ASSERT_EQ(again.shaders.size(), 1u);
  EXPECT_EQ(again.shaders[0].stage, 1u);
  EXPECT_EQ(again.shaders[0].hash, 0x0123456789ABCDEFull);
  EXPECT_EQ(again.shaders[0].words, words);
  ASSERT_EQ(again.translations.size(), 1u);
  EXPECT_EQ(again.translations[0].modification, 0x42u);
  ASSERT_EQ(again.pipelines.size(), 1u);
  // The handles do not come back from the file, so the key has to be compared without them.
  PipelineKey zeroed = key;
  zeroed.desc.vertex_shader = zeroed.desc.pixel_shader = 0;
  EXPECT_EQ(again.pipelines[0], zeroed);
}

TEST_F(PipelineStorageTest, AShaderRecordOfNoWordsIsReadAsAnEmptyShader) {
  // A word count of 0 is a whole record of 14 bytes, not a cut one. Taken for damage, it would
  // cost the translation behind it too: valid_end would be 16 instead of 48.
  const std::vector<uint8_t> bytes =
      Concat({Header(), ShaderRecord(1, 7, {}), TranslationRecord(1, 7, 0)});
  StoredRecords read;
  const StorageParse parse = ParsePipelineStorage(bytes, read);
  EXPECT_TRUE(parse.header_valid);
  EXPECT_EQ(parse.valid_end, bytes.size()) << "the records after it are read too";
  ASSERT_EQ(read.shaders.size(), 1u);
  EXPECT_EQ(read.shaders[0].hash, 7u);
  EXPECT_TRUE(read.shaders[0].words.empty());
  EXPECT_EQ(read.translations.size(), 1u);
}

TEST_F(PipelineStorageTest, RecordsTheFileHoldsAreNotWrittenAgain) {
  {
    // The inner scope ends the first storage before the second opens, so what the second knows can
    // only come from the file.
    PipelineStorage storage;
    StoredRecords read;
    ASSERT_TRUE(storage.Open(path_, read));
    const uint32_t word = 7;
    storage.AddShader(0, 5, &word, 1);
    storage.AddShader(0, 5, &word, 1);
    storage.AddShader(1, 5, &word, 1);  // another stage: another shader
    storage.AddTranslation(0, 5, 1);
    storage.AddTranslation(0, 5, 1);
    // The handles are no part of the key by which the storage knows a pipeline, unlike in
    // PipelineDesc itself, where other handles make another description.
    PipelineKey other_handles = SampleKey(2);
    storage.AddPipeline(SampleKey(2));
    other_handles.desc.vertex_shader = 1;
    other_handles.desc.pixel_shader = 2;
    storage.AddPipeline(other_handles);  // the same pipeline with other host shaders
    storage.Flush();
  }
  const auto size = fs::file_size(path_);
  // Two shaders of 14 + 4 bytes, a translation and a pipeline: 16 + 36 + 18 + 129 = 199. Each
  // repeated Add would show as extra bytes.
  EXPECT_EQ(size, 16u + 2 * 18 + 18 + 129);

  PipelineStorage storage;
  StoredRecords read;
  // Open also has to remember the keys of what it reads; without that, each run would append its
  // pipelines again and the file would keep growing.
  ASSERT_TRUE(storage.Open(path_, read));
  EXPECT_EQ(read.shaders.size(), 2u);
  EXPECT_EQ(read.translations.size(), 1u);
  EXPECT_EQ(read.pipelines.size(), 1u);
  const uint32_t word = 7;
  storage.AddShader(0, 5, &word, 1);
  storage.AddTranslation(0, 5, 1);
  storage.AddPipeline(SampleKey(2));
  // An empty queue shows that the repeats are refused when added and not first at the flush.
  EXPECT_EQ(storage.queued_bytes(), 0u);
  storage.Flush();
  EXPECT_EQ(fs::file_size(path_), size);
}

TEST_F(PipelineStorageTest, DamagedFilesAreRepairedOrStartedAgain) {
  const auto records = Concat(
      {ShaderRecord(0, 11, kCode), TranslationRecord(0, 11, 2), PipelineRecord(SampleKey(3))});
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint8_t> repaired;
    const char* message;  // nullptr: nothing logged
    size_t shaders, translations, pipelines;
  };
  // Sound records behind a header of another version or size are not used: the descriptions may
  // have another layout, so the file is emptied down to a new header.
  auto other_version = Concat({Header(1), records});
  auto other_size = Concat({Header(2, 88), records});
  auto bad_magic = Concat({Header(), records});
  bad_magic[0] = 'X';
  // The last shader lacks 3 of its words.
  auto cut_shader = Concat({Header(), records, ShaderRecord(1, 12, kCode)});
  // Takes off just the code and leaves the 14-byte head, whose count of 3 promises words that are
  // not there. The whole record has to go, head included.
  cut_shader.resize(cut_shader.size() - 12);
  auto cut_pipeline = Concat({Header(), records, PipelineRecord(SampleKey(4))});
  // 128 of its 129 bytes: a single missing byte makes the record useless.
  cut_pipeline.resize(cut_pipeline.size() - 1);
  // Five bytes of the 14-byte head, so that even the word count is incomplete and must not be
  // read.
  auto cut_head = Concat({Header(), records, {'S', 0, 3, 0, 0}});
  // The size of a record follows from its tag, so there is no way to step over an unknown one. The
  // whole translation behind it is dropped with it.
  auto unknown_tag = Concat({Header(), records, {'Q'}, TranslationRecord(1, 1, 1)});
  const std::string cut = "a record cut short at the end, dropped";
  const std::string restart = "another version, started again";
  // An empty file counts as new and is not logged, while any other file without a valid header is
  // logged as started again. A cut keeps what came before it.
  const Case cases[] = {
      {"whole", Concat({Header(), records}), Concat({Header(), records}), nullptr, 1, 1, 1},
      {"empty", {}, Header(), nullptr, 0, 0, 0},
      {"ten bytes", std::vector<uint8_t>(10, 'K'), Header(), restart.c_str(), 0, 0, 0},
      {"header only, cut", {'K', 'Z', 'P', 'S', 2, 0}, Header(), restart.c_str(), 0, 0, 0},
      {"other version", other_version, Header(), restart.c_str(), 0, 0, 0},
      {"other description size", other_size, Header(), restart.c_str(), 0, 0, 0},
      {"broken magic", bad_magic, Header(), restart.c_str(), 0, 0, 0},
      {"shader lacking words", cut_shader, Concat({Header(), records}), cut.c_str(), 1, 1, 1},
      {"pipeline cut", cut_pipeline, Concat({Header(), records}), cut.c_str(), 1, 1, 1},
      {"shader head cut", cut_head, Concat({Header(), records}), cut.c_str(), 1, 1, 1},
      {"unknown tag", unknown_tag, Concat({Header(), records}), cut.c_str(), 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(path_.parent_path());
    // Each case starts without the file that the case before it left.
    fs::remove(path_);
    WriteBytes(path_, c.file);

    StoredRecords untouched;
    const bool header_valid = ReadPipelineStorage(path_, untouched);
    EXPECT_EQ(FileBytes(path_), c.file);  // reading changes nothing
    // This compares pointers, not texts. It works because the rows take their message from the
    // same restart string, which must therefore not be changed or copied in between. An empty file
    // has no header either, hence the second condition.
    EXPECT_EQ(header_valid, c.message != restart.c_str() && !c.file.empty());

    duv::ScopedLogCapture capture;
    PipelineStorage storage;
    StoredRecords read;
    EXPECT_TRUE(storage.Open(path_, read));
    EXPECT_TRUE(storage.storing());
    // The repair is on disk as soon as Open returns, before anything is added, so later appends
    // follow a whole record.
    EXPECT_EQ(FileBytes(path_), c.repaired);
    EXPECT_EQ(read.shaders.size(), c.shaders);
    EXPECT_EQ(read.translations.size(), c.translations);
    EXPECT_EQ(read.pipelines.size(), c.pipelines);
    const auto lines = capture.Texts("core", spdlog::level::info);
    if (c.message) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], "[cindral] pipeline storage " + path_.string() + ": " + c.message);
    } else {
      EXPECT_TRUE(lines.empty());
    }
    // No temporary file stays beside the storage.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(path_.parent_path()))
      ++entries;
    EXPECT_EQ(entries, 1u);
  }
}

// Damaged descriptions, each beside sound records: every one is refused with
// its own log line, and the records around it are still used.
struct DamagedDesc {
  const char* name;
  // A plain function pointer, so the lambdas in the table can have no captures.
  void (*damage)(PipelineDesc&);
  const char* fault;
};
// Each row breaks one thing in a description that is otherwise accepted, so the expected text can
// come from that thing alone. Many values lie right beside the allowed ones, such as topology 0
// and depth function 9. One row sets colour format 2 while the count is 1: unused slots are
// checked too.
const DamagedDesc kDamagedDescs[] = {
    {"3 samples", [](PipelineDesc& d) { d.sample_count = 3; },
     "a sample count other than 1, 2, 4, 8 or 16"},
    {"0 samples", [](PipelineDesc& d) { d.sample_count = 0; },
     "a sample count other than 1, 2, 4, 8 or 16"},
    {"32 samples", [](PipelineDesc& d) { d.sample_count = 32; },
     "a sample count other than 1, 2, 4, 8 or 16"},
    {"topology 0", [](PipelineDesc& d) { d.topology = 0; }, "a topology out of range"},
    {"topology 6", [](PipelineDesc& d) { d.topology = 6; }, "a topology out of range"},
    {"cull mode 4", [](PipelineDesc& d) { d.cull_mode = 4; }, "a cull mode out of range"},
    {"depth function 9", [](PipelineDesc& d) { d.depth_func = 9; },
     "a depth function out of range"},
    {"depth write 2", [](PipelineDesc& d) { d.depth_write = 2; }, "a switch other than 0 or 1"},
    {"stencil on, pass 9",
     [](PipelineDesc& d) {
       // The four stencil bytes are three operations and then the function. The others get valid
       // values, so that only operation 9 is left to object to.
       d.stencil_on = 1;
       d.front_stencil[0] = d.front_stencil[1] = d.back_stencil[0] = d.back_stencil[1] = 1;
       d.front_stencil[2] = 9;
       d.back_stencil[2] = 1;
       d.front_stencil[3] = d.back_stencil[3] = 8;
     },
     "a stencil operation out of range"},
    {"stencil on, back function 0",
     [](PipelineDesc& d) {
       d.stencil_on = 1;
       for (int i = 0; i < 3; ++i)
         d.front_stencil[i] = d.back_stencil[i] = 1;
       // The back function is left at 0, which is the value this row is about.
       d.front_stencil[3] = 8;
     },
     "a stencil function out of range"},
    {"blend on, factor 18", [](PipelineDesc& d) { d.targets[0] = {1, 18, 1, 1, 2, 1, 1, 0xF}; },
     "a blend factor out of range"},
    {"blend on, operation 0", [](PipelineDesc& d) { d.targets[0] = {1, 5, 6, 0, 2, 1, 1, 0xF}; },
     "a blend operation out of range"},
    {"write mask 0x1F", [](PipelineDesc& d) { d.targets[1].write_mask = 0x1F; },
     "a colour write mask out of range"},
    {"five colour targets", [](PipelineDesc& d) { d.color_count = 5; },
     "more than four colour targets"},
    {"colour format 100", [](PipelineDesc& d) { d.color_formats[0] = 100; },
     "a colour format out of range"},
    {"a format past the count", [](PipelineDesc& d) { d.color_formats[2] = 28; },
     "a colour format out of range"},
    {"depth format 0xFFFF", [](PipelineDesc& d) { d.depth_format = 0xFFFF; },
     "a depth format out of range"},
    {"a gap byte set", [](PipelineDesc& d) { d.zero1[3] = 1; }, "bytes set that must be zero"},
    {"slope bias NaN", [](PipelineDesc& d) { d.slope_scaled_depth_bias = NAN; },
     "a slope-scaled depth bias not finite"},
};

TEST_F(PipelineStorageTest, DamagedPipelineDescriptionsAreEachRefusedWithTheirLine) {
  std::vector<uint8_t> file = Concat({Header(), PipelineRecord(SampleKey(1))});
  std::vector<std::string> expected;
  uint64_t seed = 100;
  for (const DamagedDesc& c : kDamagedDescs) {
    // Seeds from 100 on give each damaged pipeline its own hashes, so that its log line can be
    // told from the others.
    PipelineKey key = SampleKey(seed++);
    c.damage(key.desc);
    EXPECT_STREQ(StoredDescFault(key.desc), c.fault) << c.name;
    const auto record = PipelineRecord(key);
    file.insert(file.end(), record.begin(), record.end());
    expected.push_back(
        fmt::format("[cindral] a stored pipeline (VS {:016X}, PS {:016X}) with {}: dropped",
                    key.vertex_hash, key.pixel_hash, c.fault));
  }
  // Good records at the end show that reading goes on. A pipeline record has a fixed size, so a
  // bad description can be skipped by itself, unlike an unknown tag, which ends the reading.
  const auto last = Concat({PipelineRecord(SampleKey(2)), TranslationRecord(0, 11, 2)});
  file.insert(file.end(), last.begin(), last.end());
  EXPECT_EQ(StoredDescFault(SampleKey(1).desc), nullptr);
  fs::create_directories(path_.parent_path());
  WriteBytes(path_, file);

  duv::ScopedLogCapture capture;
  PipelineStorage storage;
  StoredRecords read;
  ASSERT_TRUE(storage.Open(path_, read));
  ASSERT_EQ(read.pipelines.size(), 2u);
  EXPECT_EQ(read.pipelines[0].vertex_hash, SampleKey(1).vertex_hash);
  EXPECT_EQ(read.pipelines[1].vertex_hash, SampleKey(2).vertex_hash);
  EXPECT_EQ(read.translations.size(), 1u);  // the records after them still read
  // One line for each damaged description, in file order, and none for the good ones.
  EXPECT_EQ(capture.Texts("core", spdlog::level::warn), expected);
}

TEST_F(PipelineStorageTest, CannotWriteAtOpenMeansNotStoring) {
  WriteBytes(dir_ / "cindral", {'x'});  // a file where the folder should be
  duv::ScopedLogCapture capture;
  PipelineStorage storage;
  StoredRecords read;
  // A folder cannot be created where a file of that name stands, so Open fails before there is a
  // storage file.
  EXPECT_FALSE(storage.Open(path_, read));
  EXPECT_FALSE(storage.storing());
  const auto lines = capture.Texts("core", spdlog::level::warn);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[cindral] pipeline storage: cannot write " + path_.string());
  storage.AddTranslation(0, 1, 2);
  // Without a file nothing is queued; otherwise the queue would grow for the whole run with no way
  // to empty it.
  EXPECT_EQ(storage.queued_bytes(), 0u);
  storage.Flush();
  // Still the one line from Open: a flush after a failed open stays silent.
  EXPECT_EQ(capture.Texts("core", spdlog::level::warn).size(), 1u);
}

TEST_F(PipelineStorageTest, FailedAppendStopsStoringAndIsReportedOnce) {
  PipelineStorage storage;
  StoredRecords read;
  // The open succeeds here, so the failure below comes from the flush and not from the start.
  ASSERT_TRUE(storage.Open(path_, read));
  // The file becomes a folder: appending to it fails, as root too.
  fs::remove(path_);
  fs::create_directory(path_);
  duv::ScopedLogCapture capture;
  storage.AddTranslation(0, 1, 2);
  // Fails only if the flush goes by the path again: a file still open from before could be written
  // to even after its name is gone.
  storage.Flush();
  // One failed append ends storing for good. Part of a record may have reached the file, and
  // appending after it would put good records behind a broken one, where no reader finds them.
  EXPECT_FALSE(storage.storing());
  auto lines = capture.Texts("core", spdlog::level::warn);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[cindral] pipeline storage: cannot append to " + path_.string() +
                          "; not stored any more");
  storage.AddTranslation(0, 3, 4);
  storage.AddPipeline(SampleKey(5));
  EXPECT_EQ(storage.queued_bytes(), 0u);
  storage.Flush();
  EXPECT_EQ(capture.Texts("core", spdlog::level::warn).size(), 1u);
}

// A writer killed at any point needs fork and SIGKILL: POSIX systems only.
#if !defined(_WIN32)
// Record i of the crash test, told apart by its hash; shaders of varying
// sizes so that appends are large and a kill often cuts one in the middle.
uint64_t CrashHash(uint64_t i) {
  // The number sits in the low 48 bits, so hashes stay distinct far beyond what the test writes,
  // and the parent can check record i by its place in the file.
  return 0x5EED000000000000ull | i;
}

std::vector<uint32_t> CrashWords(uint64_t i) {
  // Between 1 and 2048 words: record 0 has 1, record 1 has 1 + 7919 % 2048 = 1776. The words
  // depend on i alone, so the parent can work out what the child wrote without being told.
  std::vector<uint32_t> words(1 + (i * 7919) % 2048);
  for (size_t w = 0; w < words.size(); ++w)
    words[w] = static_cast<uint32_t>(i * 31 + w);
  return words;
}

// The child: opens the storage, appends records from `first` on in batches,
// and after each flush reports the number of records now whole in the file.
[[noreturn]] void CrashWriter(const fs::path& path, int report_fd) {
  PipelineStorage storage;
  StoredRecords read;
  // _exit ends the child at once, without the exit handlers and buffered output it inherited from
  // the test process. The codes 2, 3 and 4 tell an open, an append and a pipe failure apart in the
  // status the parent prints.
  if (!storage.Open(path, read)) ::_exit(2);
  // Goes on after the records already in the file, so that record i stays at place i over all
  // runs.
  uint64_t next = read.shaders.size();
  for (;;) {
    for (int k = 0; k < 8; ++k, ++next) {
      const auto words = CrashWords(next);
      storage.AddShader(0, CrashHash(next), words.data(), uint32_t(words.size()));
    }
    // The number may be reported only after this. Data handed to the kernel outlives the killed
    // process, so from here on the eight records must be found again.
    storage.Flush();
    if (!storage.storing()) ::_exit(3);
    // The count runs from the start of the file, not of this run.
    const uint64_t whole = next;
    if (::write(report_fd, &whole, sizeof(whole)) != sizeof(whole)) ::_exit(4);
  }
}

TEST_F(PipelineStorageTest, WriterKilledDuringAppendsLeavesAFileTheNextOpenRepairs) {
  // Seeded anew each time, so every execution kills at other points; a failure may not show again
  // at once.
  std::mt19937 random(std::random_device{}());
  // Lower bound for the records the file must hold: what the last child reported, raised after
  // each open to what was really read.
  uint64_t reported_total = 0;
  // How many records have been compared word for word so far.
  size_t checked = 0;
  int repairs = 0;
  for (int run = 0; run < 100; ++run) {
    SCOPED_TRACE(run);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // Does not return, so the child never reaches the checks below.
      CrashWriter(path_, fds[1]);
    }
    ::close(fds[1]);
    // Let the child finish a random number of flushes, then kill it wherever
    // it is: usually inside the next append.
    const int flushes = std::uniform_int_distribution<int>(1, 4)(random);
    uint64_t whole = reported_total;
    bool reading = true;
    for (int i = 0; i < flushes && reading; ++i) {
      // The parent has closed its own writing end, so if the child ends by itself, read returns 0
      // instead of waiting for ever, and the loop stops.
      reading = ::read(fds[0], &whole, sizeof(whole)) == sizeof(whole);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, as the storage is opened next and nothing else may be
    // writing to it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(fds[0]);
    ASSERT_TRUE(reading) << "the writer ended by itself, status " << status;
    // Makes sure the kill ended the child, not an error of its own that came first.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    reported_total = whole;

    duv::ScopedLogCapture capture;
    PipelineStorage storage;
    StoredRecords read;
    ASSERT_TRUE(storage.Open(path_, read));
    const auto lines = capture.Texts("core", spdlog::level::info);
    // A kill between two appends leaves nothing to repair, so no line is fine too. If there is
    // one, it must be about a cut end: a restart would mean that the header was lost.
    if (!lines.empty()) {
      ++repairs;
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], "[cindral] pipeline storage " + path_.string() +
                              ": a record cut short at the end, dropped");
    }
    // Every record reported whole is there, in order, each exactly as added.
    ASSERT_GE(read.shaders.size(), reported_total);
    // (Records checked word for word after an earlier kill are checked by
    // hash and size since.)
    for (size_t i = 0; i < read.shaders.size(); ++i) {
      // With hash i at place i, a missing, repeated or misplaced record shows at once.
      ASSERT_EQ(read.shaders[i].hash, CrashHash(i)) << i;
      if (i < checked) {
        ASSERT_EQ(read.shaders[i].words.size(), 1 + (i * 7919) % 2048) << i;
      } else {
        ASSERT_EQ(read.shaders[i].words, CrashWords(i)) << i;
      }
    }
    // More records than reported may have been whole. They are now part of the repaired file, and
    // the next run must keep them too.
    checked = read.shaders.size();
    reported_total = read.shaders.size();
    // The repaired file is whole: reading it again drops nothing.
    StoredRecords again;
    std::vector<uint8_t> bytes = FileBytes(path_);
    const StorageParse parse = ParsePipelineStorage(bytes, again);
    EXPECT_TRUE(parse.header_valid);
    EXPECT_EQ(parse.valid_end, bytes.size());
    // Keep the file from growing without end.
    if (bytes.size() > (2u << 20)) {
      // Past 2 MiB the file starts over. Both counters go back with it, because the next child
      // finds no file and numbers its records from 0 again.
      fs::remove(path_);
      reported_total = checked = 0;
    }
  }
  // Printed and not checked: how many kills hit the middle of an append is a matter of timing.
  std::printf("cut ends repaired in %d of 100 kills\n", repairs);
}
#endif

}  // namespace
}  // namespace cindral
