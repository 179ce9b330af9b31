// Pairs an executed draw packet with the call that wrote it, compares the
// command processor's state with the tracker's and writes the report.
#include <algorithm>
#include <bit>
#include <unordered_map>

#include <fmt/format.h>

#include "cindral/d3d_calls.h"
#include "diagnostics/verification.h"
#include "duv/graphics/register_file.h"

namespace cindral::observer {

namespace reg = duv::graphics::reg;
using duv::system::ObservedDraw;
using duv::system::ShaderConstantUse;

namespace {

// Written by resolves, not by the state a draw uses.
bool SkippedInRenderState(uint32_t r) {
  return (r >= 0x2318 && r <= 0x2323) || r == 0x2325;
}

// Bit i of a mask packed into words, lowest bit first: bit 70 is bit 6 of word 1 here, and bit 6
// of word 2 in the 32-bit overload below.
bool Bit(const uint64_t* words, uint32_t i) {
  return (words[i / 64] >> (i % 64)) & 1;
}
bool Bit(const uint32_t* words, uint32_t i) {
  return (words[i / 32] >> (i % 32)) & 1;
}

// Keeps the first mismatch of a draw and drops later ones. PairAndCompare also takes a text that
// is still empty at the end as a full match, so a comparison that skips this call does not affect
// the verdict.
void SetText(std::string& text, std::string&& s) {
  if (text.empty()) {
    text = std::move(s);
  }
}

// Compares the constants one shader stage reads, or all 256 when its analysis says so. The base is
// added for both the captured and the GPU values, while mismatches are filed under the shader's
// own number i. `compared` counts whole constants, not components.
void CompareFloatConstants(const CapturedDraw& d, const uint32_t* r, const ShaderConstantUse* use,
                           uint32_t base, const char* stage, MismatchTable& table,
                           uint64_t& compared, std::string& text) {
  if (use == nullptr) {
    return;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    if (!use->all_float_constants && !Bit(use->float_constants, i)) {
      continue;
    }
    ++compared;
    // The constants form one file of 512 vec4, or 2048 words, and the mask wraps the index inside
    // it. Base 0x100 with i = 5 gives word 1044; base 0x1FF with i = 1 gives 2048, which wraps to
    // 0. The result is a multiple of 4, so adding c stays in range.
    const uint32_t w = ((base + i) * 4) & 0x7FF;
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t cpu = d.float_constants[w + c];
      const uint32_t gpu = r[reg::kShaderConstant000X + w + c];
      if (cpu != gpu) {
        table.Note(i, cpu, gpu, d.id);
        SetText(text, fmt::format("{} c{}.{} cpu={:#x} gpu={:#x}", stage, i, "xyzw"[c], cpu, gpu));
        // One differing component is enough, so a constant is noted at most once per draw and
        // stage.
        break;
      }
    }
  }
}

// Runs once per stage against the same two tables, so a wrong constant that both stages read is
// noted twice for one draw.
void CompareBoolLoop(const CapturedDraw& d, const uint32_t* r, const ShaderConstantUse* use,
                     Verification& v, std::string& text) {
  if (use == nullptr) {
    return;
  }
  for (uint32_t k = 0; k < 256; ++k) {
    if (!Bit(use->bool_constants, k)) {
      continue;
    }
    // The captured array starts with 8 words holding the 256 bools, so bool 37 is bit 5 of word 1.
    // The 32 loop constants follow from word 8, one word each.
    const uint32_t cpu = (d.bool_loop_constants[k / 32] >> (k % 32)) & 1;
    const uint32_t gpu = (r[reg::kShaderConstantBool000 + k / 32] >> (k % 32)) & 1;
    if (cpu != gpu) {
      v.bools.Note(k, cpu, gpu, d.id);
      SetText(text, fmt::format("bool {} cpu={} gpu={}", k, cpu, gpu));
    }
  }
  for (uint32_t k = 0; k < 32; ++k) {
    if (!((use->loop_constants >> k) & 1)) {
      continue;
    }
    const uint32_t cpu = d.bool_loop_constants[8 + k];
    const uint32_t gpu = r[reg::kShaderConstantLoop00 + k];
    if (cpu != gpu) {
      v.loops.Note(k, cpu, gpu, d.id);
      SetText(text, fmt::format("loop {} cpu={:#x} gpu={:#x}", k, cpu, gpu));
    }
  }
}

}  // namespace

void PairAndCompare(Verification& v, std::span<const RegisterRange> register_ranges,
                    const ObservedDraw& draw) {
  const uint32_t a = draw.packet_address;
  // Finds the first draw whose key lies past the packet; the packet must then also not lie before
  // that draw's start. With the end address as key, a draw from 0x1000 to 0x1040 takes a packet at
  // 0x1010, but one at 0x0FF0 fails the start test.
  const auto it = v.draws.upper_bound(a);
  bool pairs = false;
  if (it != v.draws.end()) {
    const CapturedDraw& c = *it->second;
    // An end below the start means the span wrapped around, so the start is no lower bound. The
    // packet then pairs when it lies at most 0x10000 bytes below the end: for an end of 0x20000, a
    // packet at 0x10400 still pairs.
    pairs = c.command_end >= c.command_start ? a >= c.command_start
                                             : static_cast<uint32_t>(a + 0x10000) >= c.command_end;
  }
  const uint32_t* r = draw.registers;
  if (!pairs) {
    const uint32_t* n = r;
    // There is no captured state to compare with, so the packet's own registers and shader hashes
    // are kept for Report to describe it.
    v.unmatched.push_back({a, n[reg::kVgtDrawInitiator], n[reg::kRbSurfaceInfo],
                           n[reg::kRbColorInfo], n[reg::kRbDepthInfo], n[0x2208],
                           draw.vertex_shader_hash, draw.pixel_shader_hash, 0});
    return;
  }
  CapturedDraw& d = *it->second;
  // Counts executions, not draws: a packet run once per tile raises this each time, so it can
  // exceed the number of captured draws.
  ++v.matched;
  std::string text;

  // 1. Render state.
  size_t i = 0;
  for (const RegisterRange& range : register_ranges) {
    // The captured state holds the registers of all ranges back to back, and i is the position in
    // it. It advances in the loop header so that a skipped register still uses up its place: after
    // a range of 3 registers, the next range starts at index 3.
    for (uint32_t k = 0; k < range.count; ++k, ++i) {
      const uint32_t rn = range.first_register + k;
      if (SkippedInRenderState(rn) || i >= d.render_state.size()) {
        continue;
      }
      const uint32_t cpu = d.render_state[i];
      const uint32_t gpu = r[rn];
      if (cpu != gpu) {
        v.render_state.Note(rn, cpu, gpu, d.id);
        SetText(text, fmt::format("{} cpu={:#x} gpu={:#x}", RegisterLabel(rn), cpu, gpu));
      }
    }
  }

  // 2. Vertex fetch constants the vertex shader reads.
  if (const ShaderConstantUse* use = draw.vertex_constants) {
    for (uint32_t j = 0; j < 96; ++j) {
      if (!Bit(use->vertex_fetch_constants, j)) {
        continue;
      }
      // A vertex fetch constant is two dwords, so constant 10 covers words 20 and 21. These are
      // the same 192 words that the texture slots below view in groups of six, where word 21
      // belongs to slot 3. Each differing dword is noted by itself.
      for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t cpu = d.fetch_constants[2 * j + k];
        const uint32_t gpu = r[reg::kShaderConstantFetch00 + 2 * j + k];
        if (cpu != gpu) {
          v.vertex_fetch.Note(j, cpu, gpu, d.id);
          SetText(text,
                  fmt::format("vertex fetch {} dword {} cpu={:#x} gpu={:#x}", j, k, cpu, gpu));
        }
      }
    }
  } else {
    // Without an analysis the vertex stage's float, bool and loop comparisons below are skipped as
    // well, so such a draw can count as fully matching on less evidence. This counter tells how
    // often that happened.
    ++v.without_analysis;
  }

  // 3. Texture fetch slots, read or not; they do not decide a full match.
  for (uint32_t s = 0; s < 32; ++s) {
    for (uint32_t w = 0; w < 6; ++w) {
      const uint32_t cpu = d.fetch_constants[6 * s + w];
      const uint32_t gpu = r[reg::kShaderConstantFetch00 + 6 * s + w];
      if (cpu != gpu) {
        v.texture_fetch.Note(s, cpu, gpu, d.id);
        // Ends the slot at its first differing word, so a slot is noted at most once per
        // execution.
        break;
      }
    }
  }

  // 4. Constant bases.
  v.constant_bases.insert({r[0x2307], r[0x2308]});

  // 5. Float constants.
  CompareFloatConstants(d, r, draw.vertex_constants, r[0x2307] & 0x1FF, "VS", v.vs_float,
                        v.vs_compared, text);
  // The low nine bits of register 0x2308 are the pixel constants' base, counted in vec4: a
  // register value of 0xFF100 gives 0x100, which puts c0 at word 1024. The vertex base comes from
  // 0x2307 in the same way.
  CompareFloatConstants(d, r, draw.pixel_constants, r[0x2308] & 0x1FF, "PS", v.ps_float,
                        v.ps_compared, text);

  // 6. Bool and loop constants.
  CompareBoolLoop(d, r, draw.vertex_constants, v, text);
  CompareBoolLoop(d, r, draw.pixel_constants, v, text);

  // 7. Programs.
  const uint64_t gpu_hashes[2] = {draw.vertex_shader_hash, draw.pixel_shader_hash};
  for (int stage = 0; stage < 2; ++stage) {
    const uint64_t g = gpu_hashes[stage];
    const uint64_t t = d.program_hashes[stage];
    // A GPU hash of 0 gives nothing to compare and is not taken as a mismatch.
    if (g == 0 || g == t) {
      continue;
    }
    ProgramMismatches& p = v.programs[stage];
    ++p.draws;
    p.inline_draws += d.program_inline[stage] ? 1 : 0;
    // Caps the distinct pairs at kMaxProgramPairs so that a long run cannot grow the set without
    // bound. The draw counts above go on rising after the cap is reached.
    if (p.pairs.size() <= kMaxProgramPairs - 1) {
      p.pairs.insert({t, g});
    }
    SetText(text,
            fmt::format("{} program cpu={:016x}{} gpu={:016x}", stage == 0 ? "vertex" : "pixel", t,
                        d.program_inline[stage] ? " (inline)" : "", g));
  }

  // 8. Memory export.
  if (draw.vertex_writes_memory) {
    v.memory_export.insert(draw.vertex_shader_hash);
  }
  if (draw.pixel_writes_memory) {
    v.memory_export.insert(draw.pixel_shader_hash);
  }

  // 9. Executions: the first decides the match; later ones (tiles) note
  // what changed between them.
  if (d.executions != 0) {
    // Both ends of the register range are included, and the saved copy starts at
    // kFirstGpuRegister, hence the subtraction. The copy exists by now because the first execution
    // took the other branch.
    for (uint32_t rn = kFirstGpuRegister; rn <= kLastGpuRegister; ++rn) {
      const uint32_t first = d.first_gpu_registers[rn - kFirstGpuRegister];
      if (first != r[rn]) {
        v.between_executions.Note(rn, first, r[rn], d.id);
      }
    }
  } else {
    // The end is one past the last register, as that one belongs to the range. A copy is kept
    // because later executions are compared against these values.
    d.first_gpu_registers.assign(r + kFirstGpuRegister, r + kLastGpuRegister + 1);
    if (!text.empty()) {
      // Past the limit only the text is dropped. The draw still counts as not matching, since
      // fully_matching is raised in the other branch alone.
      if (v.first_mismatches.size() < kMaxFirstMismatches) {
        v.first_mismatches.push_back(
            fmt::format("#{} {} (frame {}{}) vs={:016x} ps={:016x}: {}", d.id, D3DCallName(d.kind),
                        d.frame, d.packets_not_fully_read ? ", packets not fully read" : "",
                        draw.vertex_shader_hash, draw.pixel_shader_hash, text));
      }
    } else {
      ++v.fully_matching;
    }
  }
  // Raised last, because the branch above tells the first execution from later ones by the old
  // value.
  ++d.executions;
}

std::string RegisterLabel(uint32_t r) {
  // Built once, on first use, and kept for the run.
  static const std::unordered_map<uint32_t, const char*> names = [] {
    std::unordered_map<uint32_t, const char*> map;
    for (const duv::graphics::RegisterName& n : duv::graphics::RegisterNames()) {
      // emplace leaves an existing entry alone, so when an index is listed twice its first name
      // wins.
      map.emplace(n.index, n.name);
    }
    return map;
  }();
  const auto it = names.find(r);
  // A register without a name is shown by its number alone, in four hex digits, so 0x2208 would
  // read 2208.
  return it != names.end() ? fmt::format("{}({:04X})", it->second, r) : fmt::format("{:04X}", r);
}

// Lists the keys with the most mismatches first, each with one example, up to `limit` of them.
// Thirty entries with a limit of 24 give 24 lines and "... 6 more". Keys with equal counts come in
// no particular order.
std::string FormatTable(const MismatchTable& table, size_t limit,
                        const std::function<std::string(uint32_t)>& label) {
  if (table.entries.empty()) {
    return " none";
  }
  std::vector<std::pair<uint32_t, const Mismatch*>> sorted;
  sorted.reserve(table.entries.size());
  for (const auto& [key, m] : table.entries) {
    // Points into the table instead of copying its entries, which works because the table does not
    // change while it is formatted.
    sorted.emplace_back(key, &m);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& x, const auto& y) { return x.second->count > y.second->count; });
  std::string out;
  const size_t shown = std::min(limit, sorted.size());
  for (size_t i = 0; i < shown; ++i) {
    const Mismatch& m = *sorted[i].second;
    out += fmt::format("\n    {} x{} (e.g. #{} cpu={:#x} gpu={:#x})", label(sorted[i].first),
                       m.count, m.draw_id, m.cpu, m.gpu);
  }
  if (sorted.size() > limit) {
    out += fmt::format("\n    ... {} more", sorted.size() - limit);
  }
  return out;
}

namespace {

// The call whose command-buffer span holds `address`; -1 for none.
int CallOf(const std::vector<CallSpan>& sorted, uint32_t address) {
  // Needs the spans ordered by start. The search finds the first span starting after the address,
  // so the one before it is the only candidate. Its end is exclusive: with spans 0x100..0x140 and
  // 0x180..0x1C0, address 0x150 selects the first span, fails its end test and gives -1.
  const auto it = std::upper_bound(sorted.begin(), sorted.end(), address,
                                   [](uint32_t a, const CallSpan& s) { return a < s.start; });
  if (it == sorted.begin()) {
    return -1;
  }
  const CallSpan& s = *(it - 1);
  return address < s.end ? s.kind : -1;
}

// "\n    TEXT xCOUNT" for each distinct text, in text order.
std::string Grouped(const std::vector<std::string>& texts) {
  std::map<std::string, uint32_t> counts;
  for (const std::string& t : texts) {
    ++counts[t];
  }
  std::string out;
  for (const auto& [t, n] : counts) {
    out += fmt::format("\n    {} x{}", t, n);
  }
  return out;
}

std::string Labelled(const char* prefix, uint32_t key) {
  return fmt::format("{}{}", prefix, key);
}

}  // namespace

// Turns the collected results into log lines in a fixed order without changing them. Lines that
// begin with two blanks add detail to what came before, and a table's text brings its own line
// breaks, so one element can span several lines.
std::vector<std::string> Report(const Verification& v) {
  std::vector<std::string> lines;

  // 1. Calls and executions.
  std::map<uint8_t, uint32_t> kinds;
  std::map<uint32_t, uint32_t> executions;
  uint64_t executed = 0;
  for (const auto& [end, d] : v.draws) {
    ++kinds[d->kind];
    // A histogram of how often draws were executed. Three draws run 0, 2 and 2 times print as "
    // 0x:1 2x:2", and `executed` is then 2, because it counts draws that ran at all.
    ++executions[d->executions];
    executed += d->executions != 0 ? 1 : 0;
  }
  std::string kind_text, execution_text;
  for (const auto& [kind, n] : kinds) {
    kind_text += fmt::format(" {}={}", D3DCallName(kind), n);
  }
  for (const auto& [count, n] : executions) {
    execution_text += fmt::format(" {}x:{}", count, n);
  }
  lines.push_back(fmt::format("frames {}..{}: CPU draw calls {}:{}; executions per call:{}",
                              v.first_frame, v.last_frame, v.draws.size(), kind_text,
                              execution_text));

  // 2. Packets.
  const double percent =
      executed == 0 ? 0.0 : 100.0 * static_cast<double>(v.fully_matching) / executed;
  // The percentage is taken of the draws executed at least once, so calls the GPU never reached do
  // not lower it: 45 of 50 gives 90.0 %. With none executed it is 0, which avoids dividing by
  // zero.
  lines.push_back(fmt::format(
      "GPU draw packets of the verified frames {} (the GPU {} them; before: {}, after: {}): {} "
      "matched to a D3D draw call; {} of {} draw calls fully match the rebuilt state ({:.1f} %); "
      "{} packets not matched; shaders without analysis: {}",
      v.packets_verified, v.phase == GpuPhase::kAfter ? "finished" : "did NOT finish",
      v.packets_before, v.packets_after, v.matched, v.fully_matching, executed, percent,
      v.unmatched.size(), v.without_analysis));

  // 3. What the tracker read.
  lines.push_back(fmt::format(
      "packets read: {} calls ({} not fully), {} indirect buffers, {} literal vec4 loads",
      v.calls_seen, v.calls_not_fully_read, v.indirect_buffers, v.literal_vec4_loads));

  // 4 and 5. Unmatched packets by the call that wrote them.
  std::vector<CallSpan> spans = v.spans;
  // CallOf's binary search depends on this order, and the sort works on a copy because the
  // verification is const. Spans with the same start keep their recorded order, and CallOf then
  // picks the last of them.
  std::stable_sort(spans.begin(), spans.end(),
                   [](const CallSpan& x, const CallSpan& y) { return x.start < y.start; });
  std::vector<std::string> texts;
  std::vector<uint32_t> outside_calls;
  for (const PacketNote& n : v.unmatched) {
    const int kind = CallOf(spans, n.address);
    if (kind < 0) {
      texts.emplace_back("written outside any hooked call");
      outside_calls.push_back(n.address);
    } else {
      // The text doubles as the grouping key, so packets from the same kind of call with the same
      // state collapse into one counted line. The draw initiator holds the primitive type in its
      // low 6 bits and the count in its upper 16: 0x00060004 is prim 4, count 6.
      texts.push_back(fmt::format(
          "{} (prim {} count {} surface {:#x} color {:#x} depth {:#x} mode {})",
          D3DCallName(static_cast<uint8_t>(kind)), n.draw_initiator & 0x3F, n.draw_initiator >> 16,
          n.surface_info, n.color_info, n.depth_info, n.mode_control & 7));
    }
  }
  lines.push_back(fmt::format("unmatched draw packets by the call that wrote them:{}",
                              texts.empty() ? std::string(" none") : Grouped(texts)));
  if (!outside_calls.empty()) {
    std::string first;
    // Addresses would make each text distinct and defeat the grouping, so they are listed
    // separately, at most 16 of them.
    for (size_t i = 0; i < std::min<size_t>(16, outside_calls.size()); ++i) {
      first += fmt::format(" {:#x}", outside_calls[i]);
    }
    lines.push_back(
        fmt::format("  draw packets written outside any hooked call, first addresses:{}", first));
  }

  // 6. Packets from buffers outside the ring.
  texts.clear();
  for (const PacketNote& n : v.outside_ring) {
    // These packets lie in no call's span, so the call is looked up from the address stored as
    // last_matched, and "?" stands for none found. Rounding the packet address down to 4 KiB, as
    // from 0x1A2B3C4 to 0x1A2B000, lets neighbouring packets with the same state fall into one
    // group.
    const int kind = CallOf(spans, n.last_matched);
    texts.push_back(fmt::format(
        "after {}: at {:#x}.. prim {} count {} surface {:#x} color {:#x} depth {:#x} mode {} vs "
        "{:016x} ps {:016x}",
        kind < 0 ? "?" : D3DCallName(static_cast<uint8_t>(kind)), n.address & ~0xFFFu,
        n.draw_initiator & 0x3F, n.draw_initiator >> 16, n.surface_info, n.color_info, n.depth_info,
        n.mode_control & 7, n.vertex_hash, n.pixel_hash));
  }
  lines.push_back(fmt::format("draw packets from buffers outside the command buffer ring: {}{}",
                              v.outside_ring.size(), Grouped(texts)));

  // 7 to 11. The tables.
  const auto label = [](const char* prefix) {
    // Captures the pointer, not the text. The prefixes passed below are string literals, so the
    // pointer stays valid for as long as the returned function is used.
    return [prefix](uint32_t key) { return Labelled(prefix, key); };
  };
  lines.push_back("render state mismatches:" + FormatTable(v.render_state, 24, RegisterLabel));
  lines.push_back("vertex fetch mismatches (constants the VS reads):" +
                  FormatTable(v.vertex_fetch, 12, label("vfetch")));
  lines.push_back("texture fetch slot differences (all slots, read or not):" +
                  FormatTable(v.texture_fetch, 12, label("tfetch")));
  lines.push_back(fmt::format("VS float constant mismatches ({} compared):", v.vs_compared) +
                  FormatTable(v.vs_float, 16, label("c")));
  lines.push_back(fmt::format("PS float constant mismatches ({} compared):", v.ps_compared) +
                  FormatTable(v.ps_float, 16, label("c")));

  // 12. Programs.
  for (int stage = 0; stage < 2; ++stage) {
    // The draw count can be far higher than the number of pairs listed, as a pair is kept once and
    // the set is capped.
    const ProgramMismatches& p = v.programs[stage];
    std::string pairs;
    for (const auto& [t, g] : p.pairs) {
      pairs += fmt::format(" {:016x}/{:016x}", t, g);
    }
    lines.push_back(fmt::format(
        "{} program mismatches (tracker's microcode vs the command processor's): {} draws, {} with "
        "an inline program; tracker/CP hashes:{}",
        stage == 0 ? "vertex" : "pixel", p.draws, p.inline_draws,
        pairs.empty() ? std::string(" none") : pairs));
  }

  // 13 to 17.
  lines.push_back("bool constant mismatches:" + FormatTable(v.bools, 8, label("b")));
  lines.push_back("loop constant mismatches:" + FormatTable(v.loops, 8, label("i")));
  std::string bases;
  for (const auto& [vs, ps] : v.constant_bases) {
    // Shows the whole register values, not just the nine base bits used for the comparison, so two
    // entries can differ here and still select the same bases.
    bases += fmt::format(" (VS {:#x}, PS {:#x})", vs, ps);
  }
  lines.push_back("SQ_VS_CONST / SQ_PS_CONST seen:" + bases);
  lines.push_back("registers that differ between executions of the same packet (tiles):" +
                  FormatTable(v.between_executions, 32, RegisterLabel));
  std::string hashes;
  for (const uint64_t h : v.memory_export) {
    hashes += fmt::format(" {:016x}", h);
  }
  lines.push_back("shaders with memexport:" + (hashes.empty() ? std::string(" none") : hashes));

  // 18.
  for (const std::string& line : v.first_mismatches) {
    lines.push_back("  first mismatch of " + line);
  }
  return lines;
}

}  // namespace cindral::observer
