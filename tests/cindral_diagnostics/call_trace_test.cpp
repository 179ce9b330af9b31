// The call trace over a small guest memory: counts, summaries and whole-frame
// dumps, call by call.
#include "diagnostics/call_trace.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash_report.h"

namespace cindral::trace {
namespace {

constexpr uint32_t kDevice = 0x1000;
constexpr uint32_t kSurface = 0x2000;
constexpr uint32_t kTexture = 0x3000;
constexpr uint32_t kRect = 0x4000;
constexpr uint32_t kColor = 0x4100;
constexpr uint32_t kBuffer = 0x6000;
constexpr uint32_t kStack = 0x8000;

// The dump test writes guest memory to match these offsets: device fields count from kDevice,
// layout fields from the object's own address. Changing one here means changing the Put calls
// there.
Profile MakeProfile() {
  Profile p{};
  p.device.command_buffer_write = 0x10;
  // Three device words from offset 0x100 stand for the registers from 0x2000 on; the dump prints
  // them as surface, color and depth.
  p.register_ranges[0] = {0x100, 0x2000, 3};
  p.objects = {};
  p.objects.vertex_shader = 0x20;
  p.objects.pixel_shader = 0x24;
  p.objects.vertex_declaration = 0x28;
  p.objects.index_buffer = 0x2C;
  p.objects.render_targets = 0x30;
  p.objects.depth_stencil = 0x40;
  p.objects.predication = 0x44;
  p.objects.flags_word = 0x48;
  p.layout.texture_fetch_constant = 0x20;
  p.layout.surface_info_word = 0x0;
  p.layout.target_info_word = 0x4;
  p.layout.size_word = 0x8;
  // The size word holds width minus one in its top 14 bits and height minus one in the 15 bits
  // from bit 3.
  p.layout.width_shift = 18;
  p.layout.width_bits = 14;
  p.layout.height_shift = 3;
  p.layout.height_bits = 15;
  p.layout.buffer_base_word = 0x4;
  p.layout.buffer_size_word = 0x8;
  return p;
}

// Members are initialised in this order, so profile has to stand before the trace built from it.
// Guest addresses index memory directly, and an untouched word reads as 0.
struct Fixture {
  Profile profile = MakeProfile();
  CallTrace trace{profile};
  std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000);
  std::vector<std::string> info;
  std::vector<std::string> warnings;

  // The trace prints two return addresses: lr, then the one found by following the word at r1 to
  // 0x8100 and reading 8 bytes below it.
  Fixture() {
    Put(kStack, 0x8100);              // back chain
    Put(0x8100 - 8, 0x82005678);      // the caller's own return address
    Put(kDevice + 0x10, 0x80001000);  // command buffer write position
  }

  void Put(uint32_t a, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      memory[a + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
  }

  PPCContext Context(uint32_t r3, std::vector<uint32_t> more = {}, double f1 = 0) {
    PPCContext ctx{};
    ctx.r3 = 0xFFFFFFFF00000000ull | r3;  // only the low halves count
    for (size_t i = 0; i < more.size(); ++i) {
      ctx.r4_r31[i] = more[i];
    }
    ctx.f[1] = f1;
    ctx.lr = 0x82001234;
    ctx.r1 = kStack;
    return ctx;
  }

  // Split from After so that a test can run a nested call or change guest memory while the call is
  // open.
  void Before(D3DCall kind, const PPCContext& ctx, bool nested = false, bool other = false) {
    BeforeCall(trace, static_cast<uint8_t>(kind), ctx, memory.data(), nested, other);
  }
  // The context holds nothing but the result, so the arguments a dump prints have to be kept from
  // BeforeCall.
  void After(D3DCall kind, uint32_t result = 0) {
    PPCContext ctx{};
    ctx.r3 = result;
    AfterCall(trace, static_cast<uint8_t>(kind), ctx, memory.data());
  }
  void Call(D3DCall kind, const PPCContext& ctx, bool nested = false, bool other = false) {
    Before(kind, ctx, nested, other);
    After(kind);
  }
  void EndFrame(uint32_t frame) {
    OnFrameEnd(trace, frame, [this](bool warn, std::string_view line) {
      (warn ? warnings : info).emplace_back(line);
    });
  }
};

TEST(CallTrace, CountsByRowAndSummaryAtTheInterval) {
  Fixture f;
  // Summaries come at frames 2 and 4 and hold the counts of that frame alone: SetTexture=3, not 6.
  f.trace.settings.interval = 2;
  for (uint32_t frame = 1; frame <= 4; ++frame) {
    for (int i = 0; i < 3; ++i) {
      f.Call(D3DCall::SetTexture, f.Context(kDevice, {0, 0}));
    }
    f.Before(D3DCall::Clear, f.Context(kDevice));
    f.Call(D3DCall::SetVertexShaderConstantF, f.Context(kDevice), true);
    f.After(D3DCall::Clear);
    f.Call(D3DCall::TextureUnlock, f.Context(0), false, true);
    f.Call(D3DCall::TextureUnlock, f.Context(0), true, true);  // nested on another thread
    f.Call(D3DCall::Present, f.Context(kDevice));
    // What the counters hold before the frame ends.
    if (frame == 4) {
      // Row 0 holds engine calls, row 1 internal ones and row 2 those of other threads, nested or
      // not.
      EXPECT_EQ(f.trace.counts[0][static_cast<size_t>(D3DCall::SetTexture)], 3u);
      EXPECT_EQ(f.trace.counts[1][static_cast<size_t>(D3DCall::SetVertexShaderConstantF)], 1u);
      EXPECT_EQ(f.trace.counts[2][static_cast<size_t>(D3DCall::TextureUnlock)], 2u);
      uint32_t total = 0;
      for (const auto& row : f.trace.counts) {
        for (const auto& c : row) {
          total += c;
        }
      }
      EXPECT_EQ(total, 3u + 1 + 1 + 2 + 1);
    }
    f.EndFrame(frame);
  }
  // Names do not follow the order of the calls: Clear comes before SetTexture. A missing engine
  // count is written as 0 when another row has one.
  const std::string line =
      " Clear=1 SetTexture=3 SetVertexShaderConstantF=0+1i TextureUnlock=0+2t Present=1";
  EXPECT_EQ(f.info, (std::vector<std::string>{
                        "[cindral] trace frame 2 (engine+internal(i)+other threads(t)):" + line,
                        "[cindral] trace frame 4 (engine+internal(i)+other threads(t)):" + line}));
  for (const auto& row : f.trace.counts) {
    for (const auto& c : row) {
      EXPECT_EQ(c, 0u);
    }
  }
}

TEST(CallTrace, IntervalZeroAndNoDumpLogsNothing) {
  Fixture f;
  f.trace.settings.interval = 0;
  for (uint32_t frame = 1; frame <= 10; ++frame) {
    f.Call(D3DCall::Present, f.Context(kDevice));
    f.EndFrame(frame);
  }
  EXPECT_TRUE(f.info.empty());
  EXPECT_TRUE(f.warnings.empty());
}

TEST(CallTrace, DumpsOneFrameCallByCall) {
  Fixture f;
  f.trace.settings.interval = 0;
  f.Put(kSurface + 0, 0x11);
  f.Put(kSurface + 4, 0x22);
  // Printed as 1280x720, since one is added to each field.
  f.Put(kSurface + 8, (1279u << 18) | (719u << 3));
  f.Put(kTexture + 0x24, 0xAAAA);
  f.Put(kTexture + 0x28, 0xBBBB);
  const uint32_t device_words[] = {0x5000, 0x5100, 0x5200, 0x5300};
  for (uint32_t i = 0; i < 4; ++i) {
    f.Put(kDevice + 0x20 + 4 * i, device_words[i]);
  }
  f.Put(kDevice + 0x30, 0x5400);
  f.Put(kDevice + 0x40, 0x5500);
  f.Put(kDevice + 0x100, 0x10);
  f.Put(kDevice + 0x104, 0x20);
  f.Put(kDevice + 0x108, 0x30);
  f.Put(kDevice + 0x48, 0x1234);
  f.Put(kRect + 8, 1280);
  f.Put(kRect + 12, 720);
  // Floats by their bits: 0.5, 0.25, the untouched 0 and 1.0.
  f.Put(kColor, 0x3F000000);
  f.Put(kColor + 4, 0x3E800000);
  f.Put(kColor + 12, 0x3F800000);
  f.Put(kBuffer + 4, 0x1000000);
  f.Put(kBuffer + 8, 0x400);

  // Tells the trace the device that the announcement names. The dump asked for during frame 5
  // starts with frame 6, so this call is not listed.
  f.Call(D3DCall::Present, f.Context(kDevice));
  f.trace.dump_request = true;
  f.trace.dump_request = true;  // twice before the frame end: one dump
  f.EndFrame(5);
  ASSERT_EQ(f.info.size(), 1u);
  EXPECT_EQ(f.info[0], fmt::format("[cindral] trace: dumping frames 6..6 (device 0x1000, render "
                                   "thread {})",
                                   platform::CurrentThreadId()));

  // The inner SetTexture ends first and takes number 0; the outer call gets 1. Numbers follow the
  // order in which calls end.
  f.Before(D3DCall::SetRenderTarget, f.Context(kDevice, {0, kSurface}));
  f.Call(D3DCall::SetTexture, f.Context(kDevice, {2, kTexture}), true);
  // The write position is read when a call starts and again when it ends, so this value closes the
  // range of SetRenderTarget and is absent from that of the inner call.
  f.Put(kDevice + 0x10, 0x80001040);
  f.After(D3DCall::SetRenderTarget);
  f.Before(D3DCall::DrawIndexedVertices, f.Context(kDevice, {4, 0, 0, 0x24}));
  f.Put(kDevice + 0x10, 0x80001080);
  f.After(D3DCall::DrawIndexedVertices, 7);
  // The depth value travels in f1, not among the general registers: 1.0 is printed as z=1.
  f.Call(D3DCall::ClearF, f.Context(kDevice, {3, kRect, kColor, 0, 0}, 1.0));
  // Its first argument is a buffer, not the device, so no command buffer range is printed.
  f.Call(D3DCall::VertexBufferUnlock, f.Context(kBuffer));
  f.Call(D3DCall::SetTexture, f.Context(kDevice, {1, 0}));
  f.EndFrame(6);

  const std::string from = " from 0x82001234 < 0x82005678";
  const std::vector<std::string> expected = {
      "[cindral] trace frame 6 (engine+internal(i)+other threads(t)): DrawIndexedVertices=1 "
      "SetRenderTarget=1 ClearF=1 SetTexture=1+1i VertexBufferUnlock=1",
      "[cindral] #0   SetTexture sampler=0x2 texture=0x3000 [fetch1=0xaaaa fetch2=0xbbbb] -> "
      "0x0" +
          from + " cb 0x80001000..0x80001000",
      "[cindral] #1 SetRenderTarget index=0x0 surface=0x2000 [surface info=0x11 color/depth "
      "info=0x22 1280x720] -> 0x0" +
          from + " cb 0x80001000..0x80001040",
      "[cindral] #2 DrawIndexedVertices prim=0x4 baseVertex=0x0 startIndex=0x0 indexCount=0x24 | "
      "vs=0x5000 ps=0x5100 decl=0x5200 ib=0x5300 rt0=0x5400 ds=0x5500 surface=0x10 color=0x20 "
      "depth=0x30 pred=0x0 flags=0x00001234 -> 0x7" +
          from + " cb 0x80001040..0x80001080",
      "[cindral] #3 ClearF flags=0x3 rect=0x4000 color=0x4100 z=1 stencil=0x0 [rect 0 0 1280 "
      "720] [color 0.5 0.25 0 1] -> 0x0" +
          from + " cb 0x80001080..0x80001080",
      "[cindral] #4 VertexBufferUnlock buffer=0x6000 [base=0x1000000 size=0x400] -> 0x0" + from,
      "[cindral] #5 SetTexture sampler=0x1 texture=0x0 -> 0x0" + from +
          " cb 0x80001080..0x80001080",
      "[cindral] trace: end of dumped frame 6 (6 calls)",
  };
  // The extra line is the announcement from the end of frame 5. The dumped frame gets its summary
  // even though the interval is 0.
  ASSERT_EQ(f.info.size(), 1 + expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(f.info[1 + i], expected[i]);
  }
  EXPECT_EQ(f.trace.frames_remaining, 0);

  // Counting again: no more lines, no summary.
  f.Call(D3DCall::Present, f.Context(kDevice));
  f.EndFrame(7);
  EXPECT_EQ(f.info.size(), 1 + expected.size());
}

TEST(CallTrace, AutomaticDumpFrames) {
  struct Case {
    int32_t at;
    int32_t frames;
    std::vector<uint32_t> dumped;
    std::vector<uint32_t> presses = {};  // frames during which the key is pressed
  };
  // A dump set for frame N is armed at the end of frame N - 1. No frame end comes before frame 1,
  // so 1 dumps nothing. Counts of 0 and -2 still dump one frame.
  const Case cases[] = {
      {1, 1, {}}, {4, 1, {4}}, {4, 0, {4}}, {4, -2, {4}}, {3, 3, {3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    Fixture f;
    f.trace.settings = {0, c.frames, c.at};
    std::vector<uint32_t> dumped;
    for (uint32_t frame = 1; frame <= 10; ++frame) {
      f.Call(D3DCall::Present, f.Context(kDevice));
      if (std::find(c.presses.begin(), c.presses.end(), frame) != c.presses.end()) {
        f.trace.dump_request = true;
      }
      // Only lines added by this frame end are searched, which ties each dump to its frame.
      const size_t before = f.info.size();
      f.EndFrame(frame);
      for (size_t i = before; i < f.info.size(); ++i) {
        if (f.info[i].starts_with("[cindral] trace: end of dumped frame")) {
          dumped.push_back(frame);
        }
      }
    }
    EXPECT_EQ(dumped, c.dumped);
  }
}

// The first device seen is accepted silently. The two calls with 0x1800 give one warning, and the
// frame end clears it, so frame 3 adds none.
TEST(CallTrace, ChangedDeviceWarnsOnceAtTheFrameEnd) {
  Fixture f;
  f.Call(D3DCall::Present, f.Context(kDevice));
  f.EndFrame(1);
  EXPECT_TRUE(f.warnings.empty());
  f.Call(D3DCall::Present, f.Context(0x1800));
  f.Call(D3DCall::Present, f.Context(0x1800));
  f.Call(D3DCall::TextureUnlock, f.Context(0x2222));  // not a device argument
  f.EndFrame(2);
  EXPECT_EQ(f.warnings,
            std::vector<std::string>{"[cindral] trace: the device pointer changed, now 0x1800"});
  f.EndFrame(3);
  EXPECT_EQ(f.warnings.size(), 1u);
}

TEST(CallTrace, CallFromAnotherThreadNamesIt) {
  Fixture f;
  f.trace.settings.interval = 0;
  f.trace.dump_request = true;
  f.EndFrame(1);
  int64_t id = 0;
  // The join comes before the main thread goes on to use f and id, so the two threads do not touch
  // them at once.
  std::thread other([&] {
    f.Call(D3DCall::TextureUnlock, f.Context(kTexture), false, true);
    id = platform::CurrentThreadId();
  });
  other.join();
  f.EndFrame(2);
  ASSERT_GE(f.info.size(), 3u);
  EXPECT_EQ(f.info[1],
            "[cindral] trace frame 2 (engine+internal(i)+other threads(t)): "
            "TextureUnlock=0+1t");
  // The test passes the other-thread flag, but the id comes from the thread that makes the call.
  EXPECT_EQ(f.info[2], fmt::format("[cindral] #0 TextureUnlock texture=0x3000 [fetch1=0x0 "
                                   "fetch2=0x0] -> 0x0 from 0x82001234 < 0x82005678 thread={}",
                                   id));
}

}  // namespace
}  // namespace cindral::trace
