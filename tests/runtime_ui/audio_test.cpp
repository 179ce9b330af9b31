#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "duv/audio.h"

namespace duv::audio::sdl {
namespace {

// With a device or without, a client is woken at the playing pace and never
// after it left.
TEST(SDLAudioSystemTest, WakesItsClientsUntilTheyLeave) {
  auto audio = SDLAudioSystem::Create(nullptr);
  ASSERT_NE(audio, nullptr);
  std::atomic<int> wakes{0};
  size_t index = 99;
  ASSERT_TRUE(audio->RegisterClient([&] { ++wakes; }, index));
  EXPECT_LT(index, system::IAudioSystem::kMaxClients);
  // 0.5 in every sample, in the guest's byte order.
  std::vector<uint32_t> frame(system::IAudioSystem::kChannels * system::IAudioSystem::kFrameSamples,
                              __builtin_bswap32(0x3F000000u));
  for (int i = 0; i < 10; ++i)
    audio->SubmitFrame(index, frame.data());
  audio->SubmitFrame(system::IAudioSystem::kMaxClients, frame.data());  // ignored
  for (int i = 0; i < 400 && wakes < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(wakes, 3);
  audio->UnregisterClient(index);
  int after = wakes;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(wakes, after);

  size_t slots = 0, i;
  while (audio->RegisterClient({}, i))
    ++slots;
  EXPECT_EQ(slots, system::IAudioSystem::kMaxClients);
}

}  // namespace
}  // namespace duv::audio::sdl
