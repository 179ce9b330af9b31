// The Vulkan loader as the launcher opens it: from the system's library
// folders, at run time.  The test links no Vulkan library of its own.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <filesystem>
#include <vector>

#include "launcher/options/options_file.h"
#include "options_test_support.h"
#include "platform/known_folders.h"
#include "platform/vulkan_loader.h"

namespace {

// Each function is reached through the one before it: the loader gives vkGetInstanceProcAddr,
// which gives vkCreateInstance, and the instance made with that gives the rest. A machine without
// a loader, driver or device fails the test; it is not skipped.
TEST(OptionsVulkanLoader, OpensTheSystemLoaderAndReachesADevice) {
  const platform::VulkanLoader loader = platform::VulkanLoader::Open();
  if (!loader.Loaded()) GTEST_FAIL() << "no Vulkan loader on this machine";
  EXPECT_TRUE(loader.Path().is_absolute());
#ifdef _WIN32
  EXPECT_EQ(loader.Path().filename(), "vulkan-1.dll");
#else
  EXPECT_EQ(loader.Path().filename(), "libvulkan.so.1");
#endif
  // A copy of the library lying beside the program must not be the one that was opened.
  EXPECT_NE(loader.Path().parent_path(), platform::ExecutableFolder());
  EXPECT_TRUE(platform::VulkanLoaderPresent());

  const auto get_proc =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(loader.Symbol("vkGetInstanceProcAddr"));
  ASSERT_NE(get_proc, nullptr);
  EXPECT_EQ(loader.Symbol("vkNoSuchFunction"), nullptr);
  // vkCreateInstance is looked up with a null instance because none exists yet; the functions
  // below need the real one.
  const auto create = reinterpret_cast<PFN_vkCreateInstance>(get_proc(nullptr, "vkCreateInstance"));
  ASSERT_NE(create, nullptr);

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "launcher";
  app.applicationVersion = 1;
  app.pEngineName = "launcher";
  app.engineVersion = 1;
  app.apiVersion = VK_API_VERSION_1_0;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (create(&info, nullptr, &instance) != VK_SUCCESS) GTEST_FAIL() << "no Vulkan driver";
  const auto destroy =
      reinterpret_cast<PFN_vkDestroyInstance>(get_proc(instance, "vkDestroyInstance"));
  const auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
      get_proc(instance, "vkEnumeratePhysicalDevices"));
  const auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
      get_proc(instance, "vkGetPhysicalDeviceProperties"));
  ASSERT_NE(destroy, nullptr);
  ASSERT_NE(enumerate, nullptr);
  ASSERT_NE(properties, nullptr);
  uint32_t count = 0;
  // With a null array the call only reports how many devices there are. The second call takes
  // `count` as the room in the vector.
  EXPECT_EQ(enumerate(instance, &count, nullptr), VK_SUCCESS);
  if (count == 0) {
    // GTEST_FAIL returns from the test at once, so the instance has to be destroyed before it.
    destroy(instance, nullptr);
    GTEST_FAIL() << "no Vulkan device";
  }
  std::vector<VkPhysicalDevice> devices(count);
  // Vulkan's error codes are negative, so VK_INCOMPLETE, a positive code, passes here as well as
  // VK_SUCCESS.
  EXPECT_GE(enumerate(instance, &count, devices.data()), 0);
  VkPhysicalDeviceProperties props{};
  properties(devices[0], &props);
  EXPECT_NE(props.deviceName[0], '\0');
  destroy(instance, nullptr);
}

TEST(OptionsVulkanLoader, LoadOptionsKeepsTheRendererWhenTheLoaderIsThere) {
  if (!platform::VulkanLoaderPresent()) GTEST_FAIL() << "no Vulkan loader on this machine";
  options_test::TempFolder folder;
  // Both settings must come through the load unchanged once the loader is found.
  folder.Write("tamba_options.toml", "cindral = true\ngpu_backend = \"vulkan\"\n");
  const launcher::Options o = launcher::LoadOptions(folder.path());
  EXPECT_TRUE(o.vulkan_available);
  EXPECT_TRUE(o.cindral);
  EXPECT_TRUE(o.vulkan_backend);
}

}  // namespace
