// Pairing executed packets with captured draws, the comparisons and the
// report, on hand-made capture and observation records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "diagnostics/verification.h"

namespace cindral::observer {
namespace {

using duv::system::ObservedDraw;
using duv::system::ShaderConstantUse;

// Covers the copy registers 0x2318..0x2325 and the constant bases.
constexpr RegisterRange kRanges[] = {{0x100, 0x2000, 0x10}, {0x200, 0x2300, 0x30}};

// cpu is the tracker's view of the registers and gpu the command processor's. They start equal,
// with nearly every register holding its own number, so a mismatch text shows where its value came
// from. packet points into this object, so a Fixture must not be copied.
struct Fixture {
  Verification v;
  std::vector<uint32_t> cpu = std::vector<uint32_t>(0x5003);
  std::vector<uint32_t> gpu;
  ShaderConstantUse vs{};
  ShaderConstantUse ps{};
  ObservedDraw packet{};

  Fixture() {
    for (uint32_t r = 0; r < cpu.size(); ++r) {
      cpu[r] = r;
    }
    cpu[0x2307] = 0x10;  // SQ_VS_CONST
    cpu[0x2308] = 0x20;  // SQ_PS_CONST
    // Copied after the two constant bases are set, so that both views find a shader's constants at
    // the same registers.
    gpu = cpu;
    packet = {0x1080, gpu.data(), 0x1111, 0x2222, &vs, &ps, 0, 0};
  }

  // A captured draw of the fixture's tracker state, spanning [start, end).
  CapturedDraw& Capture(uint32_t start, uint32_t end, uint8_t kind = 0) {
    // The state is copied out of cpu at this moment. Draws are keyed by their end address, so a
    // second one with the same end would replace the first.
    auto d = std::make_unique<CapturedDraw>();
    d->id = v.next_draw_id++;
    d->kind = kind;
    d->frame = 7;
    d->command_start = start;
    d->command_end = end;
    // The ranges are laid end to end: 16 words from 0x2000, then 48 from 0x2300. Execute has to
    // pass the same ranges in the same order.
    for (const RegisterRange& range : kRanges) {
      for (uint32_t i = 0; i < range.count; ++i) {
        d->render_state.push_back(cpu[range.first_register + i]);
      }
    }
    // 192 words are 32 texture slots of 6, or 96 vertex constants of 2 over the same registers.
    std::copy_n(cpu.begin() + 0x4800, 192, d->fetch_constants.begin());
    std::copy_n(cpu.begin() + 0x4000, 2048, d->float_constants.begin());
    // 8 words of bool bits from 0x4900, then 32 loop constants from 0x4908.
    std::copy_n(cpu.begin() + 0x4900, 40, d->bool_loop_constants.begin());
    d->program_hashes = {0x1111, 0x2222};
    // Taken before the move; the draw itself stays where it is, so the reference remains valid for
    // the test to change.
    CapturedDraw& ref = *d;
    v.draws[end] = std::move(d);
    return ref;
  }

  void Execute(uint32_t address) {
    packet.packet_address = address;
    packet.registers = gpu.data();
    PairAndCompare(v, kRanges, packet);
  }

  // The text after "): " of the only first-mismatch line, or "" without one.
  std::string FirstMismatchText() const {
    if (v.first_mismatches.empty()) {
      return "";
    }
    const std::string& line = v.first_mismatches[0];
    return line.substr(line.find(": ") + 2);
  }
};

void SetBit(uint64_t* words, uint32_t i) {
  words[i / 64] |= uint64_t{1} << (i % 64);
}

// Each case changes one thing after a matching capture and names the expected table, key and text.
// Program mismatches have no table of this kind, so their pointer is null as well. Texture fetch
// differences are noted but do not spoil the match.
TEST(VerificationCompare, EachKindOfStateMismatch) {
  struct Case {
    const char* name;
    std::function<void(Fixture&, CapturedDraw&)> change;
    MismatchTable Verification::*table;  // null: no table entry expected
    uint32_t key;
    bool fully_matches;
    std::string text;
  };
  const Case cases[] = {
      {"render state", [](Fixture& f, CapturedDraw&) { f.gpu[0x2001] = 0x77; },
       &Verification::render_state, 0x2001, false, "RB_COLOR_INFO(2001) cpu=0x2001 gpu=0x77"},
      {"sample count control is compared", [](Fixture& f, CapturedDraw&) { f.gpu[0x2324] = 1; },
       &Verification::render_state, 0x2324, false, "RB_SAMPLE_COUNT_CTL(2324) cpu=0x2324 gpu=0x1"},
      {"copy control is not", [](Fixture& f, CapturedDraw&) { f.gpu[0x2318] = 1; }, nullptr, 0,
       true, ""},
      {"copy surface slice is not", [](Fixture& f, CapturedDraw&) { f.gpu[0x2323] = 1; }, nullptr,
       0, true, ""},
      {"sample count address is not", [](Fixture& f, CapturedDraw&) { f.gpu[0x2325] = 1; }, nullptr,
       0, true, ""},
      {"vertex fetch",
       [](Fixture& f, CapturedDraw&) {
         // Constant 2 has two dwords from 0x4804, so dword 1 is 0x4805.
         f.vs.vertex_fetch_constants[0] = 1u << 2;
         f.gpu[0x4805] = 0;
       },
       &Verification::vertex_fetch, 2, false, "vertex fetch 2 dword 1 cpu=0x4805 gpu=0x0"},
      {"vertex fetch the shader does not read",
       [](Fixture& f, CapturedDraw&) { f.gpu[0x4805] = 0; }, &Verification::texture_fetch, 0, true,
       ""},
      {"texture fetch does not decide the match",
       [](Fixture& f, CapturedDraw&) { f.gpu[0x4800 + 6 * 3 + 4] = 0; },
       &Verification::texture_fetch, 3, true, ""},
      {"VS float constant",
       [](Fixture& f, CapturedDraw&) {
         // VS constants start at base 0x10: c3.z is 0x4000 + (0x10 + 3) * 4 + 2 = 0x404E.
         SetBit(f.vs.float_constants, 3);
         f.gpu[0x4000 + (0x10 + 3) * 4 + 2] = 5;
       },
       &Verification::vs_float, 3, false, "VS c3.z cpu=0x404e gpu=0x5"},
      {"PS float constant, every one read",
       [](Fixture& f, CapturedDraw&) {
         // With every constant read, no single bit is needed. PS c0 lies at 0x4000 + 0x20 * 4 =
         // 0x4080.
         f.ps.all_float_constants = true;
         f.gpu[0x4000 + 0x20 * 4] = 5;
       },
       &Verification::ps_float, 0, false, "PS c0.x cpu=0x4080 gpu=0x5"},
      {"float constant the shader does not read",
       [](Fixture& f, CapturedDraw&) { f.gpu[0x4000 + 0x10 * 4] = 5; }, nullptr, 0, true, ""},
      {"bool constant",
       [](Fixture& f, CapturedDraw&) {
         // Bit 37 is bit 5 of the second word. 0x4901 has that bit clear, so the flip gives cpu=0
         // gpu=1.
         SetBit(f.vs.bool_constants, 37);
         f.gpu[0x4901] ^= 1u << 5;
       },
       &Verification::bools, 37, false, "bool 37 cpu=0 gpu=1"},
      {"loop constant",
       [](Fixture& f, CapturedDraw&) {
         // Loop constants begin at 0x4908 after the bools, so number 4 is 0x490C.
         f.ps.loop_constants = 1u << 4;
         f.gpu[0x490C] = 0;
       },
       &Verification::loops, 4, false, "loop 4 cpu=0x490c gpu=0x0"},
      {"vertex program",
       [](Fixture& f, CapturedDraw& d) {
         d.program_hashes[0] = 0xAB;
         d.program_inline[0] = true;
         f.packet.vertex_shader_hash = 0xCD;
       },
       nullptr, 0, false, "vertex program cpu=00000000000000ab (inline) gpu=00000000000000cd"},
      {"pixel program", [](Fixture& f, CapturedDraw&) { f.packet.pixel_shader_hash = 0xEF; },
       nullptr, 0, false, "pixel program cpu=0000000000002222 gpu=00000000000000ef"},
      {"no hash from the command processor",
       [](Fixture& f, CapturedDraw&) { f.packet.pixel_shader_hash = 0; }, nullptr, 0, true, ""},
      {"memory export", [](Fixture& f, CapturedDraw&) { f.packet.pixel_writes_memory = 1; },
       nullptr, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    CapturedDraw& d = f.Capture(0x1000, 0x1100);
    c.change(f, d);
    f.Execute(0x1080);
    EXPECT_EQ(f.v.matched, 1u);
    EXPECT_EQ(f.v.fully_matching, c.fully_matches ? 1u : 0u);
    EXPECT_EQ(f.FirstMismatchText(), c.text);
    if (c.table != nullptr) {
      const MismatchTable& table = f.v.*c.table;
      ASSERT_EQ(table.entries.size(), 1u);
      EXPECT_EQ(table.entries.begin()->first, c.key);
      EXPECT_EQ(table.entries.begin()->second.count, 1u);
    }
    // A changed constant or program must not show up as a render state mismatch.
    EXPECT_TRUE(f.v.render_state.entries.empty() || c.table == &Verification::render_state);
  }
}

// Ten draws with different tracker hashes meet the same packet hash. All ten count, but only 8
// pairs are kept; the sets hold the repeated export hash and base pair once.
TEST(VerificationCompare, ProgramPairsMemoryExportAndBases) {
  Fixture f;
  f.packet.vertex_writes_memory = 1;
  f.packet.vertex_constants = nullptr;  // no analysis
  for (uint32_t i = 0; i < 10; ++i) {
    CapturedDraw& d = f.Capture(0x1000 + i * 0x100, 0x1100 + i * 0x100);
    d.program_hashes[0] = 0x100 + i;
    f.Execute(0x1080 + i * 0x100);
  }
  EXPECT_EQ(f.v.programs[0].draws, 10u);
  EXPECT_EQ(f.v.programs[0].pairs.size(), 8u);
  EXPECT_EQ(f.v.programs[1].draws, 0u);
  EXPECT_EQ(f.v.without_analysis, 10u);
  EXPECT_EQ(f.v.memory_export, std::set<uint64_t>{0x1111});
  EXPECT_EQ(f.v.constant_bases, (std::set<std::pair<uint32_t, uint32_t>>{{0x10, 0x20}}));
}

TEST(VerificationPairing, ByCommandBufferSpan) {
  struct Case {
    uint32_t start, end, address;
    bool pairs;
  };
  // A packet belongs to the nearest draw that ends above its address, if it lies inside the span.
  // When the buffer wrapped, start is above end and cannot serve as the lower bound; 64 KiB below
  // the end does instead: 0x18000 - 0x10000 = 0x8000.
  const Case cases[] = {
      {0x1000, 0x1100, 0x10FF, true},     // just below the end
      {0x1000, 0x1100, 0x1000, true},     // at the start
      {0x1000, 0x1100, 0x0FFF, false},    // below the start
      {0x1000, 0x1100, 0x1100, false},    // at the end: no draw ends above it
      {0x20000, 0x18000, 0x8000, true},   // wrapped: 64 KiB below the end
      {0x20000, 0x18000, 0x7FFC, false},  // and no further
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.start << " " << c.end << " " << c.address);
    Fixture f;
    f.Capture(c.start, c.end);
    f.Execute(c.address);
    EXPECT_EQ(f.v.matched, c.pairs ? 1u : 0u);
    EXPECT_EQ(f.v.unmatched.size(), c.pairs ? 0u : 1u);
  }
}

TEST(VerificationPairing, ThreeExecutionsOfOneDraw) {
  Fixture f;
  f.Capture(0x1000, 0x1100);
  f.Execute(0x1080);
  f.gpu[0x2100] = 0x55;  // changes between the tiles
  f.Execute(0x1080);
  f.Execute(0x1080);
  EXPECT_EQ(f.v.matched, 3u);
  EXPECT_EQ(f.v.fully_matching, 1u);
  ASSERT_EQ(f.v.between_executions.entries.size(), 1u);
  // 0x2100 lies outside kRanges, so only this comparison sees it. Later executions are compared
  // with the first: against the one before, the third would show no change and the count would be
  // 1.
  EXPECT_EQ(f.v.between_executions.entries.at(0x2100).count, 2u);
  EXPECT_EQ(f.v.draws.at(0x1100)->executions, 3u);
  const std::vector<std::string> report = Report(f.v);
  EXPECT_NE(report[0].find("executions per call: 3x:1"), std::string::npos) << report[0];
  EXPECT_NE(report[1].find("1 of 1 draw calls fully match the rebuilt state (100.0 %)"),
            std::string::npos)
      << report[1];
}

// The cap limits the example lines, not the counting: the table still reaches 25.
TEST(VerificationPairing, FirstMismatchLinesStopAtTwentyFour) {
  Fixture f;
  f.gpu[0x2001] = 0x77;
  for (uint32_t i = 0; i < 25; ++i) {
    f.Capture(0x1000 + i * 0x100, 0x1100 + i * 0x100);
    f.Execute(0x1000 + i * 0x100);
  }
  EXPECT_EQ(f.v.first_mismatches.size(), 24u);
  EXPECT_EQ(f.v.render_state.entries.at(0x2001).count, 25u);
  EXPECT_EQ(f.v.first_mismatches[0],
            "#0 DrawIndexedVertices (frame 7) vs=0000000000001111 ps=0000000000002222: "
            "RB_COLOR_INFO(2001) cpu=0x2001 gpu=0x77");
  const std::vector<std::string> report = Report(f.v);
  EXPECT_EQ(report.back(), "  first mismatch of " + f.v.first_mismatches[23]);
}

TEST(VerificationReport, FormatTable) {
  const auto label = [](uint32_t key) { return "k" + std::to_string(key); };
  MismatchTable table;
  EXPECT_EQ(FormatTable(table, 24, label), " none");
  table.Note(5, 1, 2, 9);
  table.Note(5, 3, 4, 10);  // keeps the first
  table.Note(6, 7, 8, 11);
  EXPECT_EQ(FormatTable(table, 24, label),
            "\n    k5 x2 (e.g. #9 cpu=0x1 gpu=0x2)\n    k6 x1 (e.g. #11 cpu=0x7 gpu=0x8)");

  MismatchTable thirty;
  for (uint32_t key = 0; key < 30; ++key) {
    // Key k is noted k + 1 times, so 29 has the most and comes first. 24 rows and the line for the
    // other 6 make 25 line breaks.
    for (uint32_t n = 0; n <= key; ++n) {
      thirty.Note(key, 0, 1, 0);
    }
  }
  const std::string text = FormatTable(thirty, 24, label);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  EXPECT_EQ(text.rfind("\n    k29 x30 ", 0), 0u);
  EXPECT_TRUE(text.ends_with("\n    k6 x7 (e.g. #0 cpu=0x0 gpu=0x1)\n    ... 6 more")) << text;
}

// Numbers are padded to four hex digits; a register without a name is shown by number alone.
TEST(VerificationReport, RegisterLabel) {
  EXPECT_EQ(RegisterLabel(0x2208), "RB_MODECONTROL(2208)");
  EXPECT_EQ(RegisterLabel(0x0001), "RBBM_PATCH_RELEASE(0001)");
  EXPECT_EQ(RegisterLabel(0x0003), "0003");  // unnamed
}

TEST(VerificationReport, LinesInOrder) {
  Fixture f;
  f.v.first_frame = 11;
  f.v.last_frame = 12;
  f.v.calls_seen = 9;
  f.v.calls_not_fully_read = 1;
  f.v.indirect_buffers = 2;
  f.v.literal_vec4_loads = 3;
  // Start, end and call kind of each span; the packets at 0x3010 and 0x3020 fall in the first,
  // 0x5000 in none.
  f.v.spans = {{0x3000, 0x3100, 9}, {0x1000, 0x1100, 0}};  // ClearF, DrawIndexedVertices
  f.Capture(0x1000, 0x1100, 0);
  f.Capture(0x1100, 0x1200, 1);  // never executed
  f.v.packets_before = 4;
  f.v.packets_after = 0;
  // Still inside the verified frames, which the report words as the GPU not having finished them.
  f.v.phase = GpuPhase::kInside;
  // This register and the next are outside kRanges, so the first draw still matches fully. The
  // report takes the primitive from the low end and the count from the high half.
  f.gpu[0x21FC] = (6 << 16) | 4;  // count 6, prim 4
  // Printed as mode 4: the bit worth 8 is not part of the mode.
  f.gpu[0x2208] = 0x0C;
  f.Execute(0x1080);
  f.Execute(0x3010);  // written by the clear: unmatched
  f.Execute(0x3020);
  f.Execute(0x5000);  // outside any call
  // The address is rounded down to 4 KiB, 0x7654321 to 0x7654000. The last value, 0x1080, lies in
  // the span of DrawIndexedVertices, which is why the line says after that call.
  f.v.outside_ring.push_back({0x7654321, (2 << 16) | 1, 1, 2, 3, 5, 0xA, 0xB, 0x1080});

  const std::vector<std::string> lines = Report(f.v);
  const std::vector<std::string> expected = {
      "frames 11..12: CPU draw calls 2: DrawIndexedVertices=1 DrawVertices=1; executions per "
      "call: 0x:1 1x:1",
      "GPU draw packets of the verified frames 0 (the GPU did NOT finish them; before: 4, after: "
      "0): 1 matched to a D3D draw call; 1 of 1 draw calls fully match the rebuilt state "
      "(100.0 %); 3 packets not matched; shaders without analysis: 0",
      "packets read: 9 calls (1 not fully), 2 indirect buffers, 3 literal vec4 loads",
      "unmatched draw packets by the call that wrote them:"
      "\n    ClearF (prim 4 count 6 surface 0x2000 color 0x2001 depth 0x2002 mode 4) x2"
      "\n    written outside any hooked call x1",
      "  draw packets written outside any hooked call, first addresses: 0x5000",
      "draw packets from buffers outside the command buffer ring: 1"
      "\n    after DrawIndexedVertices: at 0x7654000.. prim 1 count 2 surface 0x1 color 0x2 "
      "depth 0x3 mode 5 vs 000000000000000a ps 000000000000000b x1",
      "render state mismatches: none",
      "vertex fetch mismatches (constants the VS reads): none",
      "texture fetch slot differences (all slots, read or not): none",
      "VS float constant mismatches (0 compared): none",
      "PS float constant mismatches (0 compared): none",
      "vertex program mismatches (tracker's microcode vs the command processor's): 0 draws, 0 "
      "with an inline program; tracker/CP hashes: none",
      "pixel program mismatches (tracker's microcode vs the command processor's): 0 draws, 0 "
      "with an inline program; tracker/CP hashes: none",
      "bool constant mismatches: none",
      "loop constant mismatches: none",
      "SQ_VS_CONST / SQ_PS_CONST seen: (VS 0x10, PS 0x20)",
      "registers that differ between executions of the same packet (tiles): none",
      "shaders with memexport: none",
  };
  EXPECT_EQ(lines, expected);
}

// With no compared draw the share would be 0 / 0; the report has to give 0.0 % instead.
TEST(VerificationReport, NoExecutedDrawIsZeroPercent) {
  Fixture f;
  f.Capture(0x1000, 0x1100);
  const std::vector<std::string> lines = Report(f.v);
  EXPECT_NE(lines[1].find("0 of 0 draw calls fully match the rebuilt state (0.0 %)"),
            std::string::npos)
      << lines[1];
}

}  // namespace
}  // namespace cindral::observer
