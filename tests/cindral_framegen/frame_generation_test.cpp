// Frame generation with the stand-in runtime, whose generated frame is the
// mean of the last frame and this one: a frame right after the context is
// made is dispatched with reset and not shown, the next one is; a size
// change between prepare and generate skips the frame; a failed prepare
// skips it without a dispatch; the counts follow.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duv/log_capture.h"
#include "framegen/frame_generation.h"
#include "gfx/device.h"

namespace {

using cindral::FrameGeneration;

// Small textures are fed to a FrameGeneration on a real device, and the tests check which frames
// may be shown, what a generated one contains and how the counters move. Present is the path
// through it all: prepare with depth and motion, generate from the frame, then end the frame, in
// that order. A generated frame needs an unbroken history, so the first frame after a start, a
// skipped frame or a new context is not shown. Validation errors collected along the way fail the
// test at teardown.
class FrameGenerationDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::DeviceCreateInfo info;
    info.message_callback = [this](gfx::MessageSeverity severity, const char* message,
                                   const char*) {
      // Errors are only gathered here and reported in TearDown, once the GPU has finished.
      if (severity >= gfx::MessageSeverity::Error) errors_.push_back(message ? message : "");
    };
    std::string why;
    device_ = gfx::Device::Create(info, &why);
    ASSERT_TRUE(device_) << why;
    depth_ = Texture("test depth copy", 32, 18, gfx::TextureFormat::R32_FLOAT);
    motion_ = Texture("test motion", 32, 18, gfx::TextureFormat::RG16_FLOAT);
    // The inputs hold plain pointers; the fixture's shared pointers keep the textures alive.
    inputs_.depth = depth_.get();
    inputs_.motion_vectors = motion_.get();
  }
  void TearDown() override {
    // Released while the device still exists. The device is then idled so that late validation
    // messages are counted too.
    generation_.reset();
    if (!device_) return;
    device_->IdleGPU();
    EXPECT_EQ(device_->ValidationErrorCount(), 0u);
    for (const std::string& error : errors_)
      ADD_FAILURE() << error;
  }

  std::shared_ptr<gfx::Texture> Texture(const char* name, uint32_t w, uint32_t h,
                                        gfx::TextureFormat format, uint8_t fill = 0) {
    gfx::TextureDesc desc;
    desc.name = name;
    desc.width = w;
    desc.height = h;
    desc.format = format;
    desc.bind_flags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    // The fill is repeated in every byte, so it gives an even grey for 8-bit channels and a plain
    // value for the float formats only at 0. The row pitch is the size over the height: a 32x18
    // R32 texture has 2304 / 18 = 128 bytes a row.
    const std::vector<uint8_t> pixels(size_t(w) * h * gfx::GetFormatInfo(format).block_bytes, fill);
    const gfx::SubresourceData data{pixels.data(), pixels.size() / h};
    return device_->CreateTexture(desc, &data);
  }

  // A composed game frame of one grey.
  std::shared_ptr<gfx::Texture> Frame(uint8_t grey, uint32_t w = 64, uint32_t h = 36) {
    return Texture("test frame", w, h, gfx::TextureFormat::RGBA8_UNORM, grey);
  }

  // The picture is given as 64x36 whatever the frame's size, which is how a resize is imitated.
  // Without `prepare` the generate step finds nothing prepared. The frame is ended in either case,
  // so ids and history move on.
  bool Present(gfx::Texture& frame, bool prepare = true) {
    gfx::Context& context = device_->ImmediateContext();
    if (prepare) generation_->Prepare(context, inputs_, 64, 36);
    const bool shown = generation_->Generate(context, &frame, nullptr, {0, 0, 64, 36});
    generation_->EndFrame();
    return shown;
  }

  std::vector<uint8_t> Generated() {
    return device_->ImmediateContext().ReadTexture(*generation_->generated(), 0, 0);
  }

  std::unique_ptr<gfx::Device> device_;
  std::vector<std::string> errors_;
  // Declared after the device, so it is destroyed before it even when TearDown returns early.
  std::unique_ptr<FrameGeneration> generation_ = std::make_unique<FrameGeneration>();
  std::shared_ptr<gfx::Texture> depth_, motion_;
  FrameGeneration::Inputs inputs_;
};

TEST_F(FrameGenerationDevice, TheFrameAfterAResetIsNotShown) {
  duv::ScopedLogCapture log;
  ASSERT_TRUE(generation_->Load(*device_));
  auto dark = Frame(40), light = Frame(200), middle = Frame(120);
  EXPECT_FALSE(Present(*dark)) << "the first frame after the context is made";
  EXPECT_EQ(generation_->not_generated_count, 1u);
  EXPECT_TRUE(Present(*light));
  // Half-way between the last frame and this one.
  for (uint8_t v : Generated())
    ASSERT_EQ(v, 120);
  // The history has moved on to the light frame, so the mean is (200 + 120) / 2 = 160.
  EXPECT_TRUE(Present(*middle));
  for (uint8_t v : Generated())
    ASSERT_EQ(v, 160);
  EXPECT_EQ(generation_->generated_count, 2u);
  EXPECT_EQ(generation_->not_generated_count, 1u);
  // The id counts the frame that was not shown as well: 1 + 2.
  EXPECT_EQ(generation_->frame_id(), 3u);
  const std::vector<std::string> info = log.Texts("core", spdlog::level::info);
  EXPECT_NE(std::find(info.begin(), info.end(),
                      "[cindral] frame generation: AMD's stand-in 1.0 frame interpolation, the "
                      "view 32x18, the picture 64x36 (D123)"),
            info.end());
}

TEST_F(FrameGenerationDevice, AResizeBetweenPrepareAndGenerateSkipsTheFrame) {
  ASSERT_TRUE(generation_->Load(*device_));
  auto frame = Frame(100);
  EXPECT_FALSE(Present(*frame));
  EXPECT_TRUE(Present(*frame));
  // 80x45 against a prepared 64x36. The skip also drops the history, so the next frame of the
  // right size is held back as well.
  auto larger = Frame(100, 80, 45);
  EXPECT_FALSE(Present(*larger)) << "the colour is not the picture's size";
  EXPECT_FALSE(Present(*frame)) << "the history starts again";
  EXPECT_TRUE(Present(*frame));
  EXPECT_EQ(generation_->generated_count, 2u);
  // The first frame, the larger one and the restart.
  EXPECT_EQ(generation_->not_generated_count, 3u);
}

TEST_F(FrameGenerationDevice, AFailedPrepareSkipsTheFrame) {
  ASSERT_TRUE(generation_->Load(*device_));
  auto frame = Frame(100);
  EXPECT_FALSE(Present(*frame));
  EXPECT_TRUE(Present(*frame));
  // Without depth the prepare fails, and generate must then refuse by itself.
  inputs_.depth = nullptr;
  EXPECT_FALSE(Present(*frame));
  EXPECT_FALSE(generation_->prepared());
  EXPECT_FALSE(Present(*frame, false)) << "nothing prepared";
  inputs_.depth = depth_.get();
  EXPECT_FALSE(Present(*frame)) << "after a frame without one, the history starts again";
  EXPECT_TRUE(Present(*frame));
  // The first frame, the failed prepare, the frame with none and the restart.
  EXPECT_EQ(generation_->not_generated_count, 4u);
}

TEST_F(FrameGenerationDevice, AViewOfAnotherSizeMakesANewContext) {
  ASSERT_TRUE(generation_->Load(*device_));
  auto frame = Frame(100);
  EXPECT_FALSE(Present(*frame));
  EXPECT_TRUE(Present(*frame));
  // Only the depth changes size; the motion texture stays 32x18. The assignment lets go of the old
  // texture, so the input pointer has to be renewed before the next Present.
  depth_ = Texture("test depth copy", 40, 20, gfx::TextureFormat::R32_FLOAT);
  inputs_.depth = depth_.get();
  EXPECT_FALSE(Present(*frame)) << "a new context starts with a reset";
  EXPECT_TRUE(Present(*frame));
}

}  // namespace
