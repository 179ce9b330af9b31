/*
 * Checks the present mode, GPU probe and viewport decisions on hand-made values, then drives real
 * windowless Vulkan devices. Options are process-wide values, so the fixture puts them back to
 * known settings before each test, and a test changes them before the step that reads them. A log
 * capture is opened before the call whose lines matter. The last two tests inject a lost device,
 * or frame numbers that no GPU work reaches, and time the frame loop to show that it gives up
 * instead of hanging.
 */
#include "device/device.h"

#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "cindral/options.h"
#include "duv/log_capture.h"
#include "gpu_fixture.h"

namespace {

using cindral::ProbeGpu;

// An unknown text and the empty text give the same default row. They differ in the known flag
// alone, which lets a caller tell a misspelling from an unset option.
TEST(DeviceTables, PresentModeLists) {
  struct Case {
    const char* text;
    bool known;
    std::vector<VkPresentModeKHR> modes;
    const char* logged;
  };
  const Case cases[] = {
      {"vsync", true, {VK_PRESENT_MODE_FIFO_KHR}, "vsync (FIFO)"},
      {"mailbox",
       true,
       {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR},
       "mailbox (MAILBOX, else FIFO)"},
      {"immediate",
       true,
       {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR},
       "immediate (IMMEDIATE, else MAILBOX)"},
      {"", true, {}, "default (MAILBOX, else IMMEDIATE)"},
      {"VSYNC", false, {}, "default (MAILBOX, else IMMEDIATE)"},  // case matters
      {"fifo", false, {}, "default (MAILBOX, else IMMEDIATE)"},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so a call that left the flag unwritten would
    // fail the check.
    bool known = !c.known;
    const cindral::PresentModeRow& row = cindral::PresentModeFor(c.text, &known);
    EXPECT_EQ(known, c.known) << c.text;
    EXPECT_EQ(std::vector<VkPresentModeKHR>(row.modes.begin(), row.modes.begin() + row.count),
              c.modes)
        << c.text;
    EXPECT_EQ(row.logged, c.logged) << c.text;
  }
  // The swap chain takes the first offered mode of the list, FIFO when none.
  const std::vector<VkPresentModeKHR> offered = {VK_PRESENT_MODE_FIFO_KHR,
                                                 VK_PRESENT_MODE_IMMEDIATE_KHR};
  // An empty list stands for the default order: MAILBOX is not offered, so IMMEDIATE wins,
  // although FIFO comes first among the offered modes.
  EXPECT_EQ(gfx::ChoosePresentMode({}, offered), VK_PRESENT_MODE_IMMEDIATE_KHR);
  // A given list replaces the default order: IMMEDIATE is offered but not listed, so FIFO is
  // taken.
  EXPECT_EQ(
      gfx::ChoosePresentMode({VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR}, offered),
      VK_PRESENT_MODE_FIFO_KHR);
  EXPECT_EQ(gfx::ChoosePresentMode({VK_PRESENT_MODE_MAILBOX_KHR}, offered),
            VK_PRESENT_MODE_FIFO_KHR);
}

// The GPUs are copies of a qualifying one with a single trait changed, so a refusal has one
// possible cause. The vendor matters where nvidia_only is set.
TEST(DeviceTables, ProbeChoosesOnlyQualifyingGpus) {
  const ProbeGpu nvidia{
      VK_API_VERSION_1_3, 0x10DE, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, true, true, true};
  ProbeGpu amd = nvidia;
  amd.vendor_id = 0x1002;
  ProbeGpu integrated = nvidia;
  integrated.type = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  ProbeGpu old = amd;
  // Vulkan packs the major version from bit 22 and the minor from bit 12: 0x402FFF is 1.2 with
  // patch 4095, the last value below 1.3.0 (0x403000).
  old.api_version = 0x402FFF;
  ProbeGpu no_extensions = amd;
  no_extensions.has_library_extensions = false;
  ProbeGpu slow = amd;
  slow.fast_linking = false;
  // Paired below with an integrated GPU that would qualify alone: the refusal shows that a
  // discrete GPU, even one that cannot be used, keeps the integrated one from being considered.
  ProbeGpu discrete_plain = no_extensions;
  struct Case {
    const char* name;
    std::vector<ProbeGpu> gpus;
    bool nvidia_only;
    bool ok;
    const char* reason;
  };
  const Case cases[] = {
      {"auto with one AMD GPU", {amd}, true, false, "no NVIDIA GPU"},
      {"on probes that GPU", {amd}, false, true, ""},
      {"auto with NVIDIA", {nvidia}, true, true, ""},
      {"integrated skipped beside a discrete one",
       {integrated, discrete_plain},
       false,
       false,
       "the driver has no graphics pipeline libraries"},
      {"a lone integrated GPU is probed", {integrated}, true, true, ""},
      {"Vulkan 1.2", {old}, false, false, "Vulkan 1.3 missing"},
      {"no fast linking",
       {slow},
       false,
       false,
       "the driver's graphics pipeline libraries have no fast linking"},
      {"no GPU", {}, false, false, "no GPU"},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(cindral::ChooseProbeGpu(c.gpus, c.nvidia_only, &reason), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(reason, c.reason) << c.name;
    }
  }
  // The second value lowers the limit at 8192 but is ignored at 4095, so the point where it starts
  // to count lies between the two.
  EXPECT_EQ(cindral::ViewportLimit(16384, 4095), 16384u);
  EXPECT_EQ(cindral::ViewportLimit(16384, 8192), 8192u);
}

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx_test::TestCreateInfo(&log_);  // validation layer on
    cindral::options::CindralPipelineLibrary() = "auto";
    cindral::options::CindralDynamicRendering() = true;
    cindral::options::CindralPresentMode() = "";
  }
  // A windowless device, or a skip where there is none.
  bool Make(cindral::Device& device) {
    if (!device.Create({}, false, 0)) return false;
    return true;
  }
  gfx_test::MessageLog log_;
};

TEST_F(DeviceTest, WindowlessDeviceLogsItsDecisions) {
  struct Case {
    const char* library;
    bool dynamic_rendering;
    const char* library_line;
    const char* drawing_line;
  };
  // The rows also fix the order of the checks. On a GPU of another vendor the second row has two
  // grounds for refusal, and the log names dynamic rendering, so that option is looked at before
  // the GPU. The third row expects a machine without an NVIDIA GPU.
  const Case cases[] = {
      {"off", true, "off: cindral_pipeline_library off", "dynamic rendering"},
      {"auto", false, "off: dynamic rendering off (D130)",
       "render passes (cindral_dynamic_rendering off)"},
      {"auto", true, "off: no NVIDIA GPU", "dynamic rendering"},  // lavapipe is no NVIDIA GPU
  };
  for (const Case& c : cases) {
    cindral::options::CindralPipelineLibrary() = c.library;
    cindral::options::CindralDynamicRendering() = c.dynamic_rendering;
    // A capture for each row keeps the lines of the previous device out. It is opened first
    // because Create writes the lines searched for below.
    duv::ScopedLogCapture capture;
    cindral::Device device;
    if (!device.Create({}, false, 0)) GTEST_FAIL() << "no Vulkan device";
    // Without active validation the error count of zero at the end would prove nothing.
    ASSERT_TRUE(test_support::ValidationActiveWhereAsked(device.RenderDevice()->PhysicalDevice()));
    const auto lines = capture.Texts("core", spdlog::level::info);
    auto has = [&](const std::string& text) {
      return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    EXPECT_TRUE(has(
        std::string(
            "[cindral] game pipelines linked from parts (graphics pipeline libraries, D132): ") +
        c.library_line))
        << c.library;
    EXPECT_TRUE(has(std::string("[cindral] drawing with ") + c.drawing_line + " (D130)"))
        << c.library;
    EXPECT_TRUE(has(std::string("[cindral] Vulkan device on ") +
                    device.RenderDevice()->AdapterDescription() + ", without a window"));
    EXPECT_EQ(device.dynamic_rendering, c.dynamic_rendering);
    EXPECT_FALSE(device.pipeline_library);
    EXPECT_EQ(device.SwapChain(), nullptr);
    EXPECT_EQ(device.RenderDevice()->ValidationErrorCount(), 0u);
  }
}

// The expected line is built from what the driver itself reports, so the test holds for drivers
// with and without fast linking.
TEST_F(DeviceTest, PipelineLibrariesOnWhereTheDriverLinksFast) {
  cindral::options::CindralPipelineLibrary() = "on";
  duv::ScopedLogCapture capture;
  cindral::Device device;
  if (!device.Create({}, false, 0)) GTEST_FAIL() << "no Vulkan device";
  ASSERT_TRUE(test_support::ValidationActiveWhereAsked(device.RenderDevice()->PhysicalDevice()));
  VkPhysicalDeviceGraphicsPipelineLibraryPropertiesEXT props{};
  props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_PROPERTIES_EXT;
  VkPhysicalDeviceProperties2 p2{};
  p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  p2.pNext = &props;
  vkGetPhysicalDeviceProperties2(device.RenderDevice()->PhysicalDevice(), &p2);
  const auto lines = capture.Texts("core", spdlog::level::info);
  const std::string prefix =
      "[cindral] game pipelines linked from parts (graphics pipeline libraries, D132): ";
  const std::string expected =
      props.graphicsPipelineLibraryFastLinking
          ? prefix + "on"
          : prefix + "off: " + "the driver's graphics pipeline libraries have no fast linking";
  EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
  EXPECT_EQ(device.pipeline_library, bool(props.graphicsPipelineLibraryFastLinking));
  const std::string identity = device.DriverIdentity();
  // Four lower-case hex fields: the first three have a least width and may grow, the last is
  // exactly 32 digits, or 16 bytes. regex_match has to cover the whole string, so nothing may
  // follow.
  EXPECT_TRUE(
      std::regex_match(identity, std::regex("[0-9a-f]{4,} [0-9a-f]{4,} [0-9a-f]{8,} [0-9a-f]{32}")))
      << identity;
  EXPECT_EQ(device.RenderDevice()->ValidationErrorCount(), 0u);
}

// Frame N waits for frame N - 2: the first two calls have nothing to wait for and return exactly
// 0, and the third waits for frame 1.
TEST_F(DeviceTest, ThrottleWaitsFromTheThirdFrame) {
  cindral::Device device;
  if (!device.Create({}, false, 0)) GTEST_FAIL() << "no Vulkan device";
  ASSERT_TRUE(test_support::ValidationActiveWhereAsked(device.RenderDevice()->PhysicalDevice()));
  EXPECT_EQ(device.EndFrameWithoutPresent(), 0.0);
  EXPECT_EQ(device.EndFrameWithoutPresent(), 0.0);
  // The GPU may already be done with frame 1, so 0 is a valid wait here too.
  EXPECT_GE(device.EndFrameWithoutPresent(), 0.0);
  EXPECT_GE(device.QueueStatistics().fence_completed, 1u);
  EXPECT_EQ(device.QueueStatistics().frames, 3u);
  // Without a swap chain the present mode is only recorded.
  cindral::options::CindralPresentMode() = "mailbox";
  duv::ScopedLogCapture capture;
  device.ApplyPresentMode();
  EXPECT_TRUE(device.present_mode_applied);
  EXPECT_EQ(device.applied_present_mode, "mailbox");
  EXPECT_TRUE(capture.Texts("core", spdlog::level::info).empty());
  EXPECT_EQ(device.RenderDevice()->ValidationErrorCount(), 0u);
}

TEST_F(DeviceTest, ALostDeviceNeverBlocksTheFrameLoop) {
  cindral::Device device;
  if (!device.Create({}, false, 0)) GTEST_FAIL() << "no Vulkan device";
  ASSERT_TRUE(test_support::ValidationActiveWhereAsked(device.RenderDevice()->PhysicalDevice()));
  duv::ScopedLogCapture capture;
  device.RenderDevice()->NoteResult(VK_ERROR_DEVICE_LOST);
  const auto start = std::chrono::steady_clock::now();
  // Six frames go past the two that may be in flight, so the point where a healthy device waits
  // for an older frame is reached and must not block.
  for (int i = 0; i < 6; ++i)
    device.Present();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  const auto errors = capture.Texts("core", spdlog::level::err);
  EXPECT_EQ(std::count(errors.begin(), errors.end(),
                       "[cindral] the Vulkan device was lost: frames are no longer drawn"),
            1);
}

TEST_F(DeviceTest, AFrameThatNeverFinishesIsWaitedForOnlyBriefly) {
  cindral::Device device;
  if (!device.Create({}, false, 0)) GTEST_FAIL() << "no Vulkan device";
  ASSERT_TRUE(test_support::ValidationActiveWhereAsked(device.RenderDevice()->PhysicalDevice()));
  device.frame_wait_limit_ns = 10'000'000;
  // Frame numbers ahead of anything signalled, as when the GPU hangs.
  device.frame_count = 100;
  duv::ScopedLogCapture capture;
  // With the count at 100 the frame waited for is 98. Nothing signals it, so the wait can end
  // through the limit alone.
  const double waited = device.ThrottleFrames();
  EXPECT_LT(waited, 2000.0);
  // Later frames do not wait for the stuck one again, however long the limit.
  device.frame_wait_limit_ns = 20'000'000'000;
  ++device.frame_count;
  const auto start = std::chrono::steady_clock::now();
  device.ThrottleFrames();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const auto errors = capture.Texts("core", spdlog::level::err);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "[cindral] frame 98 has not finished on the GPU after 10 ms: not waiting for it");
}

}  // namespace
