// A windowless gfx device for tests, with the validation layer on; a test
// fails on any validation error and where no Vulkan device exists.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/validation.h"
#include "gfx/device.h"
#include "platform/environment.h"

namespace gfx_test {

struct MessageLog {
  std::mutex mutex;
  std::vector<std::string> errors;
};

inline gfx::DeviceCreateInfo TestCreateInfo(MessageLog* log) {
  // Ask the loader for the validation layer unless the environment chose.
  if (std::getenv("VK_INSTANCE_LAYERS") == nullptr)
    platform::SetEnvironmentValue("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation");
  gfx::DeviceCreateInfo info;
  info.features.independent_blend = gfx::FeatureState::Optional;
  info.features.depth_clamp = gfx::FeatureState::Optional;
  info.message_callback = [log](gfx::MessageSeverity severity, const char* message,
                                const char* function) {
    if (severity >= gfx::MessageSeverity::Error) {
      std::lock_guard lock(log->mutex);
      log->errors.push_back(std::string(function ? function : "") + ": " +
                            (message ? message : ""));
    }
  };
  return info;
}

class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    device_ = gfx::Device::Create(TestCreateInfo(&log_), &why);
    if (!device_) GTEST_FAIL() << "no Vulkan device: " << why;
    ASSERT_TRUE(test_support::ValidationActiveWhereAsked(device_->PhysicalDevice()));
  }
  void TearDown() override {
    if (!device_) return;
    device_->IdleGPU();
    EXPECT_EQ(device_->ValidationErrorCount(), 0u);
    std::lock_guard lock(log_.mutex);
    for (const std::string& e : log_.errors)
      ADD_FAILURE() << e;
  }
  gfx::Context& Ctx() { return device_->ImmediateContext(); }

  MessageLog log_;
  std::unique_ptr<gfx::Device> device_;
};

}  // namespace gfx_test
