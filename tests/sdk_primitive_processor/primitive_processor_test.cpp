// Primitive processing: each guest primitive type with its host form, the
// indices in each width and endian mode, reset indices, the 24-bit case, the
// converted-index cache and bad input.
#include "duv/graphics/primitive_processor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "duv/cvar.h"
#include "duv/graphics/options.h"
#include "duv/graphics/register_file.h"
#include "duv/graphics/shared_memory.h"
#include "duv/memory.h"
#include "platform/memory_blocks.h"

namespace {

using namespace duv::graphics;
using Draw = PrimitiveProcessor::ProcessedDraw;
// Zero cannot mean "no buffer" here: it is the offset of the built-in quad strips and also the
// reference of a frame's first converted buffer.
constexpr uint64_t kNoRef = ~uint64_t{0};

// Marks what is requested valid, as a mirror does; counts the requests.
class TestMirror final : public SharedMemory {
 public:
  // Tracking ends in this destructor, while the object is still a TestMirror. Once the base
  // destructor runs, a virtual call would no longer reach UploadRanges below.
  explicit TestMirror(duv::memory::Memory& memory) : SharedMemory(memory) { InitializeTracking(); }
  ~TestMirror() override { ShutdownTracking(); }
  std::vector<Range> requested;

 protected:
  bool UploadRanges(const std::vector<PageRun>& runs) override {
    for (const PageRun& run : runs) {
      // Runs count 4 KiB pages and the call takes bytes, so a run of 2 pages from page 0x30 marks
      // 0x2000 bytes from 0x30000. No data is copied; the tests look only at which pages became
      // valid.
      MarkPagesValid(run.first_page << 12, run.page_count << 12, false);
    }
    return true;
  }
};

// Host buffers in CPU memory.
class TestProcessor final : public PrimitiveProcessor {
 public:
  using PrimitiveProcessor::PrimitiveProcessor;
  ~TestProcessor() override { platform::FreeAligned(staging); }
  bool Init(bool full_32bit, bool host_draws_everything) {
    staging = static_cast<uint8_t*>(platform::AllocateAligned(16, kStagingBytes));
    std::memset(staging, 0, kStagingBytes);
    const bool h = host_draws_everything;
    // One flag answers for all five host abilities, so the tests see either a host that needs each
    // conversion or one that needs none of them.
    return InitializeCommon(full_32bit, h, h, h, h, h);
  }
  void EndFrame() {
    // The cache must be emptied together with `offsets`. Cached entries hold references that index
    // that list, and numbering restarts at 0, so an entry that survived would point at a later
    // frame's buffer.
    ClearPerFrameCache();
    used = 0;
    offsets.clear();
  }
  template <typename T>
  std::vector<T> Converted(const Draw& draw) const {
    // The reference is a position in `offsets`, not an address, and at() throws for one that was
    // never handed out, such as kNoRef. T has to match the draw's host_index_width: uint16_t for
    // 0, uint32_t for 1.
    const T* p = reinterpret_cast<const T*>(staging + offsets.at(draw.host_index_buffer_ref));
    return std::vector<T>(p, p + draw.host_index_count);
  }
  static constexpr uint32_t kStagingBytes = 1 << 22;
  std::vector<uint8_t> builtin;
  uint8_t* staging = nullptr;
  uint32_t used = 0;
  std::vector<size_t> offsets;
  bool refuse_space = false;

 protected:
  bool CreateBuiltinIndexBuffer(uint64_t size, const std::function<void(void*)>& filler) override {
    builtin.assign(size, 0);
    filler(builtin.data());
    return true;
  }
  void* RequestHostConvertedIndexBufferForCurrentFrame(uint32_t width, uint32_t count, bool coalign,
                                                       uint32_t address, uint64_t& ref) override {
    // The 16 extra bytes leave room for the shift of up to 15 that co-alignment may add below.
    // Without them a shifted buffer could run into the next one.
    const uint32_t bytes = count * (width ? 4 : 2) + (coalign ? 16 : 0);
    const uint32_t start = (used + 3) & ~3u;
    // Returning null is how this host says it has no room, and Process must then return false
    // instead of drawing.
    if (refuse_space || start + bytes > kStagingBytes) return nullptr;
    uint8_t* p = staging + start;
    // Moves p forward to the same place within 16 bytes as the guest address. If p ends in 0xC and
    // the address in 0x6, (6 - 12) & 15 is 10, and p then ends in 0x6. The unsigned difference may
    // wrap without harm, as only its low four bits are used.
    if (coalign) p += (address - reinterpret_cast<uintptr_t>(p)) & 15;
    used = start + bytes;
    // References count up from 0 within a frame and are not reused, so offsets.size() is also the
    // number of conversions made. The cache tests rely on that to tell a hit from a new
    // conversion.
    ref = offsets.size();
    offsets.push_back(static_cast<size_t>(p - staging));
    return p;
  }
};

namespace reg_index {
// These are positions in RegisterFile::values, counted in 32-bit words and not in bytes.
constexpr uint32_t kReset = 0x2103, kDmaBase = 0x21FA, kDmaSize = 0x21FB, kInitiator = 0x21FC,
                   kModeCntl = 0x2205, kOutputPath = 0x2284, kHosCntl = 0x2285;
}

struct DrawRegs {
  uint32_t type = 4;
  uint32_t source = 2;  // 0 indices in memory, 2 auto-generated
  uint32_t count = 0;
  bool index_32bit = false;
  uint32_t major = 0;  // initiator bits 8-9
  uint32_t address = 0x10000;
  uint32_t swap = 0;
  // The largest value the 24-bit field holds, so `count` is cut by the buffer size only in a test
  // that sets this lower.
  uint32_t dma_count = 0xFFFFFF;
  bool reset_on = false;
  uint32_t reset = 0xFFFF;
  uint32_t output_path = 0;
  uint32_t tess_mode = 0;
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    memory = duv::memory::Memory::Create(&error);
    ASSERT_TRUE(memory) << error;
    regs = std::make_unique<RegisterFile>();
    mirror = std::make_unique<TestMirror>(*memory);
    // With a minimum of 0 even the handful of indices a test uses is cached. At 4096 the cache
    // tests would find nothing to look at.
    SetMinIndices("0");
  }
  void TearDown() override {
    // The processor was built on the mirror and the mirror on the memory, so they go in the
    // reverse order, before the members are destroyed.
    processor.reset();
    mirror.reset();
    // The option belongs to the process and not to the fixture, so it has to be put back for tests
    // that run later in the same program.
    SetMinIndices("4096");
  }
  static void SetMinIndices(const char* text) {
    ASSERT_TRUE(duv::cvar::SetFlagByName("primitive_processor_cache_min_indices", text));
    NoteOptionChange();
  }
  // May be called again within a test: the previous processor is destroyed, and its cache and
  // staging buffer with it, while the guest memory and registers stay as they were.
  void Make(bool full_32bit = true, bool host_draws_everything = false) {
    processor = std::make_unique<TestProcessor>(*regs, *memory, *mirror);
    ASSERT_TRUE(processor->Init(full_32bit, host_draws_everything));
  }
  void Set(const DrawRegs& d) {
    uint32_t* v = regs->values;
    // The type takes bits 0-5, the source 6-7, the index size bit 11 and the count 16-31. Type 4,
    // source 2 and count 6 give 0x00060084. The count must fit in 16 bits, as higher bits are
    // shifted out.
    v[reg_index::kInitiator] =
        d.type | d.source << 6 | d.major << 8 | uint32_t(d.index_32bit) << 11 | d.count << 16;
    v[reg_index::kDmaBase] = d.address;
    // The size shares its word with the swap mode, which sits in the top two bits; the mask keeps
    // a large size from spilling into them.
    v[reg_index::kDmaSize] = (d.dma_count & 0xFFFFFF) | d.swap << 30;
    v[reg_index::kModeCntl] = d.reset_on ? 1u << 21 : 0;
    v[reg_index::kReset] = d.reset;
    v[reg_index::kOutputPath] = d.output_path;
    v[reg_index::kHosCntl] = d.tess_mode;
  }
  bool Run(const DrawRegs& d, Draw& out) {
    Set(d);
    return processor->Process(out);
  }
  template <typename T>
  void Put(uint32_t address, const std::vector<T>& values) {
    // Values land in guest memory in the host's byte order, so a test that uses a swap mode must
    // write them as the guest would have stored them. This is also a real store, seen by any watch
    // on the page.
    std::memcpy(memory->TranslatePhysical(address), values.data(), values.size() * sizeof(T));
  }

  std::unique_ptr<duv::memory::Memory> memory;
  std::unique_ptr<RegisterFile> regs;
  std::unique_ptr<TestMirror> mirror;
  std::unique_ptr<TestProcessor> processor;
};

TEST_F(ProcessTest, BuiltInBufferHoldsItsThreeRanges) {
  Make();
  // The sizes add up from the largest draws: 65535 quads take 4 + 65534 * 5 = 327674 32-bit
  // indices, or 1310696 bytes; 65533 fan triangles take 393198 bytes; 16383 quads of six 16-bit
  // indices take 196596. Together that is 1900490.
  EXPECT_EQ(processor->builtin.size(), 1900490u);
  EXPECT_EQ(processor->builtin_quad_strips_offset(), 0u);
  EXPECT_EQ(processor->builtin_triangle_fans_offset(), 1310696u);
  EXPECT_EQ(processor->builtin_quad_lists_offset(), 1703894u);
  // Quad strips: 0 1 2 3, then R 4i..4i+3 for each later quad.
  std::vector<uint32_t> strips;
  // The last quad reaches index 4 * 65534 + 3 = 262139, which does not fit in 16 bits. That is why
  // this range alone is 32-bit and its restart value is 0xFFFFFFFF.
  for (uint32_t i = 0; i < 65535; ++i) {
    if (i) strips.push_back(0xFFFFFFFF);
    for (uint32_t k = 0; k < 4; ++k)
      strips.push_back(4 * i + k);
  }
  EXPECT_EQ(std::memcmp(processor->builtin.data(), strips.data(), strips.size() * 4), 0);
  std::vector<uint16_t> fans, quads;
  // A fan of 65535 vertices has 65533 triangles, and its highest index is 65534, so 16 bits are
  // enough and 0xFFFF does not occur.
  for (uint32_t k = 0; k < 65533; ++k)
    fans.insert(fans.end(), {uint16_t(k + 1), uint16_t(k + 2), 0});
  for (uint32_t q = 0; q < 16383; ++q) {
    const uint16_t a = uint16_t(4 * q);
    quads.insert(quads.end(),
                 {a, uint16_t(a + 1), uint16_t(a + 2), a, uint16_t(a + 2), uint16_t(a + 3)});
  }
  EXPECT_EQ(std::memcmp(processor->builtin.data() + 1310696, fans.data(), fans.size() * 2), 0);
  EXPECT_EQ(std::memcmp(processor->builtin.data() + 1703894, quads.data(), quads.size() * 2), 0);
}

TEST_F(ProcessTest, AHostThatDrawsEverythingNeedsNoBuiltInBuffer) {
  Make(true, true);
  EXPECT_TRUE(processor->builtin.empty());
  EXPECT_EQ(processor->builtin_quad_strips_offset(), kNoRef);
  EXPECT_EQ(processor->builtin_triangle_fans_offset(), kNoRef);
  Draw d;
  ASSERT_TRUE(Run({.type = 5, .count = 9}, d));
  EXPECT_EQ(d.host_primitive, 5u);
  EXPECT_EQ(d.index_source, uint32_t{kNone});
  ASSERT_TRUE(Run({.type = 1, .count = 9}, d));
  EXPECT_EQ(d.host_primitive, 1u);
  EXPECT_EQ(d.host_stage_kind, 0u);
  ASSERT_TRUE(Run({.type = 12, .count = 9}, d));
  EXPECT_EQ(d.host_primitive, 12u);
  // The loop keeps its 9 vertices. On a host without line loops one more would be added to close
  // it, as the next test shows with 5 becoming 6.
  EXPECT_EQ(d.host_index_count, 9u);
}

TEST_F(ProcessTest, AutoGeneratedIndicesOfEveryGuestType) {
  Make();
  struct Case {
    const char* name;
    uint32_t type, count;
    bool ok;
    uint32_t host = 0, kind = 0, source = 0, vertices = 0, closing = 0, width = 0;
    uint64_t ref = 0;
  };
  const uint64_t fans = 1310696, quads = 1703894;
  // Expanded points and rectangles are strips of 4 with a restart between them, 5n - 1 indices: 10
  // points give 49, and 7 rectangle vertices make 2 whole rectangles and give 9. A fan gives 3(n -
  // 2), so 65535 becomes 196599, and one too short gives 0 while still succeeding.
  const Case cases[] = {
      {"points expanded", 1, 10, true, 6, 9, kBuiltin, 49, 0, 1, 0},
      {"no points", 1, 0, true, 6, 9, kBuiltin, 0, 0, 1, 0},
      {"line list", 2, 6, true, 2, 0, kNone, 6, 0, 0, kNoRef},
      {"line strip", 3, 6, true, 3, 0, kNone, 6, 0, 0, kNoRef},
      {"triangle list", 4, 6, true, 4, 0, kNone, 6, 0, 0, kNoRef},
      {"fan of 2", 5, 2, true, 4, 0, kBuiltin, 0, 0, 0, fans},
      {"fan of 65535", 5, 65535, true, 4, 0, kBuiltin, 196599, 0, 0, fans},
      {"triangle strip", 6, 6, true, 6, 0, kNone, 6, 0, 0, kNoRef},
      {"rectangles of 7", 8, 7, true, 6, 10, kBuiltin, 9, 0, 1, 0},
      {"line loop of 5", 12, 5, true, 3, 0, kNone, 6, 5, 0, kNoRef},
      {"line loop of 1", 12, 1, true, 3, 0, kNone, 0, 0, 0, kNoRef},
      {"quads of 7", 13, 7, true, 4, 0, kBuiltin, 6, 0, 0, quads},
      {"type 0", 0, 3, false},
      {"type 7", 7, 3, false},
      {"type 9", 9, 3, false},
      {"type 10", 10, 3, false},
      {"type 11", 11, 3, false},
      {"type 14", 14, 3, false},
      {"type 15", 15, 3, false},
      {"patch outside tessellation", 17, 3, false},
  };
  for (const Case& c : cases) {
    Draw d;
    // The type field is 6 bits wide, so 99 can never come from the registers; finding it
    // afterwards shows that the record was not written.
    d.guest_primitive = 99;
    const bool ok = Run({.type = c.type, .count = c.count}, d);
    ASSERT_EQ(ok, c.ok) << c.name;
    if (!ok) {
      EXPECT_EQ(d.guest_primitive, 99u) << c.name << ": the record stays untouched";
      continue;
    }
    EXPECT_EQ(d.guest_primitive, c.type) << c.name;
    EXPECT_EQ(d.host_primitive, c.host) << c.name;
    EXPECT_EQ(d.host_stage_kind, c.kind) << c.name;
    EXPECT_EQ(d.index_source, c.source) << c.name;
    EXPECT_EQ(d.host_index_count, c.vertices) << c.name;
    EXPECT_EQ(d.line_loop_closing_index, c.closing) << c.name;
    EXPECT_EQ(d.host_index_width, c.width) << c.name;
    EXPECT_EQ(d.host_index_buffer_ref, c.ref) << c.name;
    // Restart is on here although no draw enables a reset index: the strips of the built-in buffer
    // are separated by restart values of their own.
    EXPECT_EQ(d.host_restart_enabled, c.kind != 0) << c.name;
    EXPECT_EQ(d.host_index_swap, uint32_t{kNoSwap}) << c.name;
    EXPECT_EQ(d.guest_index_address, 0u) << c.name;
  }
}

TEST_F(ProcessTest, TessellationTakesItsOwnPath) {
  Make(true);
  struct Case {
    const char* name;
    uint32_t type, major, output_path, mode, source;
    bool index_32bit, ok;
    uint32_t host = 0, kind = 0, index_source = 0;
  };
  const Case cases[] = {
      {"triangle list, mode 0", 4, 1, 1, 0, 2, false, true, 4, 3, kNone},
      {"quad list, mode 1", 13, 2, 1, 1, 2, false, true, 13, 5, kNone},
      {"triangle list, adaptive", 4, 1, 1, 2, 2, false, false},
      {"triangle patch, mode 0", 17, 0, 1, 0, 2, false, true, 17, 4, kNone},
      {"quad patch, adaptive, auto indices", 18, 0, 1, 2, 2, false, false},
      {"triangle patch, adaptive, 32-bit", 17, 0, 1, 2, 0, true, true, 17, 4, kGuestBuffer},
      {"triangle patch, adaptive, 16-bit", 17, 0, 1, 2, 0, false, false},
      {"bits 8-9 without the output path", 4, 1, 0, 2, 2, false, true, 4, 0, kNone},
      {"patch without the output path", 18, 0, 0, 0, 2, false, false},
  };
  for (const Case& c : cases) {
    Draw d;
    const bool ok = Run({.type = c.type,
                         .source = c.source,
                         .count = 6,
                         .index_32bit = c.index_32bit,
                         .major = c.major,
                         .output_path = c.output_path,
                         .tess_mode = c.mode},
                        d);
    ASSERT_EQ(ok, c.ok) << c.name;
    if (!ok) continue;
    EXPECT_EQ(d.host_primitive, c.host) << c.name;
    EXPECT_EQ(d.host_stage_kind, c.kind) << c.name;
    EXPECT_EQ(d.index_source, c.index_source) << c.name;
    // The mode is passed on from the register even for a draw that is not tessellated: the row
    // without the output path expects 2 with stage kind 0.
    EXPECT_EQ(d.tessellation_mode, c.mode) << c.name;
  }
}

TEST_F(ProcessTest, TheTwentyFourBitCopyForAHostWithoutFull32BitIndices) {
  Make(false);
  // The values show which byte gets lost. With swap 0, 0x01000000 loses its only set byte and
  // becomes 0; with swap 2 that byte moves to the bottom and gives 1, while 0x00000002 becomes
  // 0x02000000 and is cleared.
  const std::vector<uint32_t> raw = {0xA1B2C3D4, 0x01000000, 0x00000002, 0xFFFFFFFF};
  Put(0x20000, raw);
  struct Case {
    uint32_t swap;
    std::vector<uint32_t> want;
  };
  const Case cases[] = {
      {0, {0x00B2C3D4, 0x00000000, 0x00000002, 0x00FFFFFF}},
      {1, {0x00A1D4C3, 0x00010000, 0x00000200, 0x00FFFFFF}},
      {2, {0x00C3B2A1, 0x00000001, 0x00000000, 0x00FFFFFF}},
      {3, {0x00D4A1B2, 0x00000100, 0x00020000, 0x00FFFFFF}},
  };
  // Address and count are the same each time and caching is on, so the four draws also show that
  // copies made for different swap modes are kept apart.
  for (const Case& c : cases) {
    Draw d;
    ASSERT_TRUE(Run({.type = 17,
                     .source = 0,
                     .count = 4,
                     .index_32bit = true,
                     .address = 0x20000,
                     .swap = c.swap,
                     .output_path = 1,
                     .tess_mode = 2},
                    d));
    EXPECT_EQ(d.index_source, uint32_t{kConverted}) << c.swap;
    // The copy has already been swapped on the CPU, so a second swap on the host would undo it.
    EXPECT_EQ(d.host_index_swap, uint32_t{kNoSwap}) << c.swap;
    EXPECT_EQ(processor->Converted<uint32_t>(d), c.want) << c.swap;
  }
}

TEST_F(ProcessTest, SixteenBitSwapsOfThirtyTwoBitModesAreCorrected) {
  Make();
  Put<uint16_t>(0x10000, {0, 1, 2});
  // A 16-bit index has only two bytes. Mode 2 can do no more than exchange them, which is mode 1,
  // and mode 3 moves whole halves and so leaves a single one as it is.
  const uint32_t want[4] = {kNoSwap, kSwap8In16, kSwap8In16, kNoSwap};
  for (uint32_t swap = 0; swap < 4; ++swap) {
    Draw d;
    ASSERT_TRUE(Run({.type = 4, .source = 0, .count = 3, .swap = swap}, d));
    EXPECT_EQ(d.index_source, uint32_t{kGuestBuffer});
    EXPECT_EQ(d.host_index_swap, want[swap]) << swap;
    EXPECT_EQ(d.host_index_width, 0u);
    EXPECT_EQ(d.guest_index_address, 0x10000u);
  }
  // 32-bit indices keep every mode.
  for (uint32_t swap = 0; swap < 4; ++swap) {
    Draw d;
    ASSERT_TRUE(Run({.type = 4, .source = 0, .count = 3, .index_32bit = true, .swap = swap}, d));
    EXPECT_EQ(d.host_index_swap, swap);
    EXPECT_EQ(d.host_index_width, 1u);
  }
}

TEST_F(ProcessTest, ResetIndicesWithAndWithoutAHostEquivalent) {
  Make();
  struct Case {
    const char* name;
    std::vector<uint16_t> data;
    uint32_t swap, reset;
    uint32_t source, width;
    bool restart;
    std::vector<uint32_t> converted;  // when converted, as 32-bit values
  };
  // In the 8-in-16 row the copy stays in guest byte order: raw 0x3412 becomes 0xFFFF, which reads
  // the same either way round, and raw 0x1234 is left alone. The host still applies the swap, so
  // that row expects swap mode 1 even for converted indices.
  const Case cases[] = {
      {"0xFFFF on the host as it is", {0, 1, 0xFFFF, 2}, 0, 0xFFFF, kGuestBuffer, 0, true, {}},
      {"0x1234 under 8-in-16 is compared as 0x3412",
       {0, 0x3412, 1, 0x1234},
       1,
       0x1234,
       kConverted,
       0,
       true,
       {0, 0xFFFF, 1, 0x1234}},
      {"the reset value does not occur", {0, 1, 2, 3}, 0, 0x0005, kGuestBuffer, 0, true, {}},
      {"a real 0xFFFF makes the copy 32-bit",
       {0x00FF, 0xFFFF, 0x0001},
       0,
       0x00FF,
       kConverted,
       1,
       true,
       {0xFFFFFFFF, 0x0000FFFF, 0x00000001}},
      {"0x10000 or more turns the reset index off",
       {0, 1, 2},
       0,
       0x10000,
       kGuestBuffer,
       0,
       false,
       {}},
  };
  uint32_t address = 0x30000;
  for (const Case& c : cases) {
    Put(address, c.data);
    Draw d;
    ASSERT_TRUE(Run({.type = 6,
                     .source = 0,
                     .count = uint32_t(c.data.size()),
                     .address = address,
                     .swap = c.swap,
                     .reset_on = true,
                     .reset = c.reset},
                    d))
        << c.name;
    EXPECT_EQ(d.index_source, c.source) << c.name;
    EXPECT_EQ(d.host_index_width, c.width) << c.name;
    EXPECT_EQ(d.host_restart_enabled, c.restart) << c.name;
    EXPECT_EQ(d.host_index_swap, c.swap) << c.name;
    if (c.source == kConverted) {
      std::vector<uint32_t> got;
      if (c.width) {
        got = processor->Converted<uint32_t>(d);
      } else {
        for (uint16_t v : processor->Converted<uint16_t>(d))
          got.push_back(v);
      }
      EXPECT_EQ(got, c.converted) << c.name;
      // Co-aligned with the guest data when just as wide; a widened copy
      // starts on a whole 32-bit index.
      const uintptr_t at = reinterpret_cast<uintptr_t>(processor->staging) +
                           processor->offsets[d.host_index_buffer_ref];
      // The widened row lies at 0x33012, which is 2 past a multiple of 4. Following the guest
      // alignment there would put 32-bit indices on a half-index boundary.
      if (c.width == 0) {
        EXPECT_EQ(at % 16, address % 16) << c.name;
      } else {
        EXPECT_EQ(at % 4, 0u) << c.name;
      }
    } else {
      EXPECT_EQ(d.guest_index_address, address) << c.name;
      // TestMirror marks a page valid only in UploadRanges, so a valid page proves that the draw
      // asked the mirror for its indices.
      EXPECT_TRUE(mirror->IsPageValid(address >> 12)) << c.name << ": requested from the mirror";
    }
    address += 0x1006;  // a new buffer at another alignment
  }
  // Reset indices do not apply to lists.
  Put<uint16_t>(0x50000, {0, 0xFFFF, 1});
  Draw d;
  // The default reset value 0xFFFF does occur in the data, so it is the list type alone that keeps
  // restart off here.
  ASSERT_TRUE(Run({.type = 4, .source = 0, .count = 3, .address = 0x50000, .reset_on = true}, d));
  EXPECT_FALSE(d.host_restart_enabled);
}

TEST_F(ProcessTest, IndexedConversionsOfFansLineLoopsAndQuadLists) {
  Make();
  const uint16_t R = 0x4242;
  Put<uint16_t>(0x60000, {0, 1, 2, R, 3, 4, 5, 6});
  Draw d;
  ASSERT_TRUE(Run(
      {.type = 5, .source = 0, .count = 8, .address = 0x60000, .reset_on = true, .reset = R}, d));
  EXPECT_EQ(d.host_primitive, 4u);
  EXPECT_EQ(d.index_source, uint32_t{kConverted});
  // The reset value splits the fan into 0, 1, 2 and 3, 4, 5, 6. Both become plain triangles in one
  // list, so nothing is left for a restart to separate.
  EXPECT_FALSE(d.host_restart_enabled);
  EXPECT_EQ(processor->Converted<uint16_t>(d), (std::vector<uint16_t>{1, 2, 0, 4, 5, 3, 5, 6, 3}));

  Put<uint16_t>(0x61000, {7, 8, 9, R, 1, 2});
  ASSERT_TRUE(Run(
      {.type = 12, .source = 0, .count = 6, .address = 0x61000, .reset_on = true, .reset = R}, d));
  EXPECT_EQ(d.host_primitive, 3u);
  EXPECT_EQ(processor->Converted<uint16_t>(d), (std::vector<uint16_t>{7, 8, 9, 7, 1, 2, 1}));

  Put<uint16_t>(0x62000, {0, 1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(Run({.type = 13, .source = 0, .count = 7, .address = 0x62000}, d));
  EXPECT_EQ(processor->Converted<uint16_t>(d), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));

  // A 32-bit fan keeps its raw values and the guest swap with full 32-bit
  // indices; without them it is swapped, masked and unswapped.
  Put<uint32_t>(0x63000, {0x0A000000, 0x0B000000, 0x0C00FF00});
  ASSERT_TRUE(Run(
      {.type = 5, .source = 0, .count = 3, .index_32bit = true, .address = 0x63000, .swap = 2}, d));
  EXPECT_EQ(d.host_index_swap, uint32_t{kSwap8In32});
  EXPECT_EQ(processor->Converted<uint32_t>(d),
            (std::vector<uint32_t>{0x0B000000, 0x0C00FF00, 0x0A000000}));
  Make(false);
  ASSERT_TRUE(Run(
      {.type = 5, .source = 0, .count = 3, .index_32bit = true, .address = 0x63000, .swap = 2}, d));
  EXPECT_EQ(d.host_index_swap, uint32_t{kNoSwap});
  // Each value is reversed and then cut to 24 bits: 0x0A000000 becomes 0x0A, and 0x0C00FF00
  // becomes 0x00FF000C, which already fits. The order is 1, 2, 0, as in the raw copy above.
  EXPECT_EQ(processor->Converted<uint32_t>(d), (std::vector<uint32_t>{0x0B, 0x00FF000C, 0x0A}));
  // No space for the converted indices: the draw cannot be drawn.
  processor->refuse_space = true;
  // A fresh address matters: a draw found in the cache would need no new space and would not reach
  // the refusal.
  Put<uint16_t>(0x64000, {0, 1, 2, 3});
  EXPECT_FALSE(Run({.type = 5, .source = 0, .count = 4, .address = 0x64000}, d));
}

TEST_F(ProcessTest, BadCountsAndAddressesAreCutOrRefused) {
  Make();
  struct Case {
    const char* name;
    DrawRegs regs;
    bool ok;
    uint32_t guest_count = 0;
  };
  // Guest physical memory ends at 0x20000000, and a range may end exactly there: 0x1FFFFFFE + 2
  // passes and 0x1FFFFFFE + 4 does not. In the wrapping row, 0xFFFFFFFC + 0xFFFF * 4 is 0x3FFF8 in
  // 32 bits, which would look like an address inside memory.
  const Case cases[] = {
      {"16-bit, 4 bytes from 0x1FFFFFFE",
       {.type = 4, .source = 0, .count = 2, .address = 0x1FFFFFFE},
       false},
      {"16-bit, ends at the top",
       {.type = 4, .source = 0, .count = 1, .address = 0x1FFFFFFE},
       true,
       1},
      {"32-bit past the top",
       {.type = 4, .source = 0, .count = 3, .index_32bit = true, .address = 0x1FFFFFF8},
       false},
      {"a virtual address above physical memory",
       {.type = 4, .source = 0, .count = 3, .address = 0xA0001000},
       false},
      {"wrapping 32-bit address",
       {.type = 5, .source = 0, .count = 0xFFFF, .index_32bit = true, .address = 0xFFFFFFFC},
       false},
      {"count past the buffer is cut to its size",
       {.type = 4, .source = 0, .count = 300, .address = 0x70000, .dma_count = 30},
       true,
       30},
      {"expanded points read their guest indices inside memory only",
       {.type = 1, .source = 0, .count = 3, .index_32bit = true, .address = 0x1FFFFFFC},
       false},
      {"index source 1", {.type = 4, .source = 1, .count = 3}, false},
      {"index source 3", {.type = 4, .source = 3, .count = 3}, false},
  };
  for (const Case& c : cases) {
    Draw d;
    ASSERT_EQ(Run(c.regs, d), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(d.guest_index_count, c.guest_count) << c.name;
    }
  }
}

TEST_F(ProcessTest, ConvertedIndicesAreCachedForTheFrameAndDroppedByWrites) {
  Make();
  Put<uint16_t>(0x80000, {0, 1, 2, 3, 4});
  Draw first, second;
  const DrawRegs fan{.type = 5, .source = 0, .count = 5, .address = 0x80000};
  ASSERT_TRUE(Run(fan, first));
  ASSERT_TRUE(Run(fan, second));
  EXPECT_EQ(second.host_index_buffer_ref, first.host_index_buffer_ref);
  EXPECT_EQ(processor->offsets.size(), 1u);
  EXPECT_EQ(processor->cached_conversion_count(), 1u);
  EXPECT_TRUE(memory->IsWatched(0x80000));

  // A write outside the range leaves it; one byte of it drops it.
  EXPECT_EQ(PrimitiveProcessor::OnGuestMemoryWritten(processor.get(), 0x8000A, 4, true),
            std::make_pair(0u, 0xFFFFFFFFu));
  EXPECT_EQ(PrimitiveProcessor::OnGuestMemoryWritten(processor.get(), 0x80009, 1, true),
            std::make_pair(0x80009u, 1u));
  EXPECT_EQ(processor->cached_conversion_count(), 0u);

  // A guest store into the watched buffer drops it too, and the next draw
  // converts the new data.
  ASSERT_TRUE(Run(fan, first));
  *reinterpret_cast<volatile uint16_t*>(memory->TranslatePhysical(0x80000)) = 9;
  EXPECT_EQ(processor->cached_conversion_count(), 0u);
  ASSERT_TRUE(Run(fan, second));
  EXPECT_NE(second.host_index_buffer_ref, first.host_index_buffer_ref);
  // The store changed the first index, the fan's hub, so 9 appears at the end of each triangle.
  EXPECT_EQ(processor->Converted<uint16_t>(second),
            (std::vector<uint16_t>{1, 2, 9, 2, 3, 9, 3, 4, 9}));

  // The end of the frame empties the cache.
  processor->EndFrame();
  EXPECT_EQ(processor->cached_conversion_count(), 0u);
  ASSERT_TRUE(Run(fan, first));
  // Reference 0 again shows a new conversion in a new frame: the frame before had already handed
  // out 0, 1 and 2.
  EXPECT_EQ(first.host_index_buffer_ref, 0u);
  EXPECT_EQ(processor->cached_conversion_count(), 1u);
}

// Two draws of one frame from one index buffer with different reset
// values are two different rewrites.
TEST_F(ProcessTest, CachedRewritesAreKeptApartByTheResetValue) {
  Make();
  Put<uint16_t>(0x90000, {0, 1, 2, 5, 3, 4, 6, 7});
  DrawRegs fan{.type = 5, .source = 0, .count = 8, .address = 0x90000, .reset_on = true};
  Draw d;
  fan.reset = 5;
  ASSERT_TRUE(Run(fan, d));
  // Reset 5 splits the data into 0 1 2 and 3 4 6 7; reset 3 splits it into 0 1 2 5 and 4 6 7. Both
  // give nine indices, so a mix-up in the cache would show only in the values, not in the count.
  EXPECT_EQ(processor->Converted<uint16_t>(d), (std::vector<uint16_t>{1, 2, 0, 4, 6, 3, 6, 7, 3}));
  fan.reset = 3;
  ASSERT_TRUE(Run(fan, d));
  EXPECT_EQ(processor->Converted<uint16_t>(d), (std::vector<uint16_t>{1, 2, 0, 2, 5, 0, 6, 7, 4}));
  fan.reset = 5;
  ASSERT_TRUE(Run(fan, d));
  EXPECT_EQ(processor->Converted<uint16_t>(d), (std::vector<uint16_t>{1, 2, 0, 4, 6, 3, 6, 7, 3}));
  EXPECT_EQ(processor->offsets.size(), 2u) << "the third draw is the first one's rewrite";

  // A strip's reset index becomes the host's restart value.
  DrawRegs strip = fan;
  strip.type = 6;
  strip.reset = 5;
  ASSERT_TRUE(Run(strip, d));
  EXPECT_EQ(processor->Converted<uint16_t>(d),
            (std::vector<uint16_t>{0, 1, 2, 0xFFFF, 3, 4, 6, 7}));
  strip.reset = 3;
  ASSERT_TRUE(Run(strip, d));
  EXPECT_EQ(processor->Converted<uint16_t>(d),
            (std::vector<uint16_t>{0, 1, 2, 5, 0xFFFF, 4, 6, 7}));

  // The same for 32-bit indices.
  Put<uint32_t>(0x91000, {0, 1, 2, 5, 3, 4, 6, 7});
  DrawRegs fan32{.type = 5,
                 .source = 0,
                 .count = 8,
                 .index_32bit = true,
                 .address = 0x91000,
                 .reset_on = true,
                 .reset = 5};
  ASSERT_TRUE(Run(fan32, d));
  EXPECT_EQ(processor->Converted<uint32_t>(d), (std::vector<uint32_t>{1, 2, 0, 4, 6, 3, 6, 7, 3}));
  fan32.reset = 3;
  ASSERT_TRUE(Run(fan32, d));
  EXPECT_EQ(processor->Converted<uint32_t>(d), (std::vector<uint32_t>{1, 2, 0, 2, 5, 0, 6, 7, 4}));
}

TEST_F(ProcessTest, CachedRangesAcrossABucketBoundaryAndInexactWrites) {
  Make();
  // 8 indices from 0xBFFF8: the range crosses the boundary at 0xC0000.
  Put<uint16_t>(0xBFFF8, {0, 1, 2, 3, 4, 5, 6, 7});
  const DrawRegs fan{.type = 5, .source = 0, .count = 8, .address = 0xBFFF8};
  const DrawRegs other{.type = 5, .source = 0, .count = 4, .address = 0x100000};
  Put<uint16_t>(0x100000, {0, 1, 2, 3});
  Draw d;
  // The fan covers 0xBFFF8 to 0xC0007, so the two writes hit it on either side of the boundary.
  // Each must find it, whichever bucket is searched, and leave the other buffer cached.
  for (uint32_t write : {0xBFFF8u, 0xC0004u}) {
    ASSERT_TRUE(Run(fan, d));
    ASSERT_TRUE(Run(other, d));
    ASSERT_EQ(processor->cached_conversion_count(), 2u);
    EXPECT_NE(PrimitiveProcessor::OnGuestMemoryWritten(processor.get(), write, 2, true).second,
              0xFFFFFFFFu);
    EXPECT_EQ(processor->cached_conversion_count(), 1u) << std::hex << write;
    // Emptying the cache here drops the surviving entry too, so the next round starts from nothing
    // and can expect exactly 2 again.
    processor->EndFrame();
  }
  // Inexact: the whole 256 KiB bucket of the write.
  ASSERT_TRUE(Run(fan, d));
  ASSERT_TRUE(Run(other, d));
  // The write is far from the 8 bytes cached at 0x100000 but in the same bucket, 0x100000 to
  // 0x13FFFF. An inexact write drops everything in there and reports the whole bucket; the fan
  // lies in other buckets and stays.
  EXPECT_EQ(PrimitiveProcessor::OnGuestMemoryWritten(processor.get(), 0x13FFF0, 4, false),
            std::make_pair(0x100000u, 0x40000u));
  EXPECT_EQ(processor->cached_conversion_count(), 1u);
  // An empty write, and below it one that starts where physical memory ends, touch no bucket and
  // get the answer for nothing dropped.
  EXPECT_EQ(PrimitiveProcessor::OnGuestMemoryWritten(processor.get(), 0, 0, false),
            std::make_pair(0u, 0xFFFFFFFFu));
  EXPECT_EQ(PrimitiveProcessor::OnGuestMemoryWritten(processor.get(), 0x20000000, 4, false),
            std::make_pair(0u, 0xFFFFFFFFu));
}

TEST_F(ProcessTest, NothingIsCachedBelowTheOptionsCount) {
  // A negative count turns caching off: both draws convert, and no write callback is registered.
  SetMinIndices("-1");
  Make();
  Put<uint16_t>(0x90000, {0, 1, 2, 3, 4});
  Draw d;
  const DrawRegs fan{.type = 5, .source = 0, .count = 5, .address = 0x90000};
  ASSERT_TRUE(Run(fan, d));
  ASSERT_TRUE(Run(fan, d));
  EXPECT_EQ(processor->offsets.size(), 2u);
  EXPECT_FALSE(processor->cache_callback_registered());
  // The option is changed while the processor lives. Five indices are below the minimum of six, so
  // both draws convert again, and `offsets` grows from 2 to 4.
  SetMinIndices("6");
  ASSERT_TRUE(Run(fan, d));
  ASSERT_TRUE(Run(fan, d));
  EXPECT_EQ(processor->offsets.size(), 4u);
  EXPECT_EQ(processor->cached_conversion_count(), 0u);
}

}  // namespace
