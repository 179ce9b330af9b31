// scripts/test sets CORVANE_TEST_VALIDATION=1 and asks the Vulkan loader for
// the validation layer.  A test's check that no validation error came means
// something only while the layer is active on its device: this says so.
#pragma once

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace test_support {

inline ::testing::AssertionResult ValidationActiveWhereAsked(VkPhysicalDevice gpu) {
  const char* asked = std::getenv("CORVANE_TEST_VALIDATION");
  if (asked == nullptr || std::strcmp(asked, "1") != 0) return ::testing::AssertionSuccess();
  // The loader lists as a device's layers those active on its instance.
  uint32_t count = 0;
  vkEnumerateDeviceLayerProperties(gpu, &count, nullptr);
  std::vector<VkLayerProperties> layers(count);
  vkEnumerateDeviceLayerProperties(gpu, &count, layers.data());
  for (const VkLayerProperties& layer : layers) {
    if (std::strcmp(layer.layerName, "VK_LAYER_KHRONOS_validation") == 0)
      return ::testing::AssertionSuccess();
  }
#if defined(_WIN32)
  // Under Wine the host's loader, beneath Wine's Vulkan, adds the layers the
  // host's environment names, and the program's own loader lists none of
  // them.  Wine shows a Windows program none of the host's VK_ variables:
  // scripts/windows-tests hands the host's list on under a name of its own.
  if (const char* named = std::getenv("CORVANE_HOST_VK_INSTANCE_LAYERS");
      named != nullptr && std::strstr(named, "VK_LAYER_KHRONOS_validation") != nullptr) {
    return ::testing::AssertionSuccess();
  }
#endif
  return ::testing::AssertionFailure()
         << "CORVANE_TEST_VALIDATION=1, but the Vulkan validation layer is not active on the "
            "device (the vulkan-validationlayers package, "
            "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation)";
}

}  // namespace test_support
