// The draw verification over the stand-in title on a guest thread, with the
// GPU plug-in executing its packets: every draw pairs with its call and the
// tracker's state matches the command processor's.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cindral/cindral.h"
#include "cindral/diagnostics.h"
#include "device/log.h"
#include "duv/cvar.h"
#include "duv/graphics_system.h"
#include "duv/kernel.h"
#include "duv/logging.h"
#include "duv/memory.h"
#include "duv/mmio.h"
#include "guest_layout.h"
#include "image.h"
#include "tamba_app/game_profile.h"

namespace {

namespace image = tamba::image;

class TitleVerification : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    memory = duv::memory::Memory::Create(&error);
    ASSERT_NE(memory, nullptr) << error;
    gpu.reset(duv::system::LoadGpuPluginFromPath(DUV_GPU_PLUGIN_PATH, "vulkan", &error));
    ASSERT_NE(gpu, nullptr) << error;
    ASSERT_EQ(gpu->SetupPresentation(nullptr), duv::system::kStatusSuccess);
    ASSERT_EQ(gpu->Setup(duv::system::MakeGraphicsServices(*memory)), duv::system::kStatusSuccess);
    kernel = std::make_unique<duv::system::KernelState>(memory.get());
    duv::runtime::MMIOHandler::global_handler()->SetGraphicsSystem(gpu.get());
    duv::runtime::SetVideoGraphicsSystem(gpu.get());
    ASSERT_TRUE(
        duv::runtime::InstallFunctionTable(image::kImageInfo, memory->virtual_membase(), &error))
        << error;
    sink->set_pattern("%l|%v");
    duv::AddSink(sink);
    level = cindral::CoreLog().level();
    cindral::CoreLog().set_level(spdlog::level::info);
  }
  void TearDown() override {
    cindral::observer::Shutdown();
    cindral::StartHooks(tamba::GameProfile(), false, false, false);
    cindral::hooks_needed = false;
    duv::RemoveSink(sink);
    cindral::CoreLog().set_level(level);
    duv::runtime::SetVideoGraphicsSystem(nullptr);
    duv::runtime::MMIOHandler::global_handler()->SetGraphicsSystem(nullptr);
    kernel.reset();
    if (gpu) gpu->Shutdown();
  }

  void RunTitle() {
    GuestFunction entry = duv::runtime::LookupFunction(image::kEntryAddress);
    duv::system::XThread* thread =
        duv::system::XThread::Create(kernel.get(), entry, 0, "Title main");
    ASSERT_NE(thread, nullptr);
    thread->Resume();
    const int64_t limit = -1'200'000'000;  // generous: a busy machine
    EXPECT_EQ(thread->Wait(0, 0, false, &limit), duv::system::kStatusWaitSuccess);
    thread->Release();
    gpu->WaitUntilIdle();
  }

  std::vector<std::string> Lines() {
    sink->flush();
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  std::unique_ptr<duv::memory::Memory> memory;
  std::unique_ptr<duv::system::IGraphicsSystem> gpu;
  std::unique_ptr<duv::system::KernelState> kernel;
  std::ostringstream out;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink =
      std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  spdlog::level::level_enum level = spdlog::level::info;
};

TEST_F(TitleVerification, TheSecondFrameReportsNoMismatch) {
  ASSERT_TRUE(duv::cvar::SetFlagByName("title_frames", "12"));
  ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_verify", "true"));
  ASSERT_TRUE(duv::cvar::SetFlagByName("cindral_verify_at", "2"));
  const cindral::Profile& profile = tamba::GameProfile();
  ASSERT_TRUE(cindral::observer::Initialize(profile, gpu.get()));
  cindral::StartHooks(profile, false, true, false);
  RunTitle();

  std::vector<std::string> report;
  for (const std::string& line : Lines()) {
    if (line.starts_with("info|[cindral] verify: ")) {
      report.push_back(line.substr(std::string("info|[cindral] verify: ").size()));
    }
  }
  ASSERT_GE(report.size(), 18u);
  EXPECT_EQ(report[0], "capturing frames 2..2");
  EXPECT_TRUE(report[1].starts_with("frames 2..2: CPU draw calls ")) << report[1];
  EXPECT_NE(report[2].find("(the GPU finished them;"), std::string::npos) << report[2];
  EXPECT_NE(report[2].find("(100.0 %); 0 packets not matched"), std::string::npos) << report[2];
  EXPECT_EQ(report[4], "unmatched draw packets by the call that wrote them: none");
  EXPECT_EQ(report[6], "render state mismatches: none");
  EXPECT_EQ(report[7], "vertex fetch mismatches (constants the VS reads): none");
  EXPECT_TRUE(report[9].ends_with(" compared): none")) << report[9];
  EXPECT_TRUE(report[10].ends_with(" compared): none")) << report[10];
  EXPECT_TRUE(report[11].ends_with("tracker/CP hashes: none")) << report[11];
  EXPECT_TRUE(report[12].ends_with("tracker/CP hashes: none")) << report[12];
  EXPECT_EQ(report[13], "bool constant mismatches: none");
  EXPECT_EQ(report[14], "loop constant mismatches: none");
  EXPECT_EQ(report[16],
            "registers that differ between executions of the same packet (tiles): none");
  EXPECT_EQ(report.size(), 18u);  // no first-mismatch line
}

}  // namespace
