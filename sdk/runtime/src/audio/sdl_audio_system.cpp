/*
 * Mixes frames from several clients into one stereo stream and sets the pace at which those
 * clients produce them. SubmitFrame down-mixes a six-channel big-endian frame into its client's
 * queue; once per frame period TakeFrame removes one frame from each queue and returns the wakes
 * to call. SDL's callback drives this when a device opened, a thread of our own otherwise. mutex_
 * guards the clients and the stop flag, wake_mutex_ covers the running of wakes, and where both
 * are needed wake_mutex_ is taken first.
 */
#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "duv/audio.h"
#include "duv/cvar.h"
#include "platform/byte_order.h"

namespace duv::audio::sdl {
namespace {

constexpr uint32_t kStereoFrameFloats = system::IAudioSystem::kFrameSamples * 2;

}  // namespace

std::unique_ptr<system::IAudioSystem> SDLAudioSystem::Create(
    runtime::FunctionDispatcher* dispatcher) {
  return std::unique_ptr<system::IAudioSystem>(new SDLAudioSystem(dispatcher));
}

SDLAudioSystem::SDLAudioSystem(runtime::FunctionDispatcher* dispatcher) : dispatcher_(dispatcher) {
  int32_t queued = cvar::Query<int32_t>("audio_maxqframes");
  // A setting of 0 acts as 1 and 100 acts as 64, so the queue always has room for a frame.
  max_queued_frames_ = static_cast<size_t>(std::clamp(queued, 1, 64));
  audio_subsystem_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (audio_subsystem_) {
    SDL_AudioSpec wanted{}, obtained{};
    wanted.freq = kSampleRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = kFrameSamples;
    wanted.callback = &SDLAudioSystem::DeviceCallback;
    wanted.userdata = this;
    // No changes allowed: SDL converts, so the callback always gets frames
    // of 256 stereo float samples.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    // SDL opens devices paused; this starts the callbacks.
    if (device_) SDL_PauseAudioDevice(device_, 0);
  }
  if (!device_) pacer_ = std::thread([this] { PaceWithoutDevice(); });
}

// Closing the device ends its callbacks before the members they use go away. stopping_ is set
// under mutex_, so the pacer cannot miss it between testing the flag and going to sleep.
SDLAudioSystem::~SDLAudioSystem() {
  if (device_) SDL_CloseAudioDevice(device_);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  pacer_wake_.notify_all();
  if (pacer_.joinable()) pacer_.join();
  if (audio_subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Takes the lowest free slot with an empty queue. When all are in use it returns false and leaves
// index untouched.
bool SDLAudioSystem::RegisterClient(std::function<void()> wake, size_t& index) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < kMaxClients; ++i) {
    if (clients_[i].used) continue;
    clients_[i] = Client{true, std::move(wake), {}};
    index = i;
    return true;
  }
  return false;
}

// This waits for wakes in progress, so do not call it while holding a lock that a wake needs.
void SDLAudioSystem::UnregisterClient(size_t index) {
  if (index >= kMaxClients) return;
  // Wakes run under wake_mutex_: once this returns, the old wake is not
  // running and is never called again.
  std::lock_guard wake_lock(wake_mutex_);
  std::lock_guard lock(mutex_);
  clients_[index] = Client{};
}

// Samples are stored channel by channel: sample 5 of channel 2 is at 2 * 256 + 5 = 517. Mixing
// happens before the lock is taken, so the audio thread waits only for the queue change.
void SDLAudioSystem::SubmitFrame(size_t index, const uint32_t* samples_be) {
  if (index >= kMaxClients || !samples_be) return;
  std::vector<float> stereo(kStereoFrameFloats);
  // Down-mix: fronts, centre and backs at their usual weights; the
  // low-frequency channel is left out as stereo speakers carry it anyway.
  constexpr float kCentre = 0.7071f, kBack = 0.7071f;
  for (uint32_t i = 0; i < kFrameSamples; ++i) {
    auto sample = [&](uint32_t channel) {
      return platform::LoadBEFloat(&samples_be[channel * kFrameSamples + i]);
    };
    float left = sample(0) + kCentre * sample(2) + kBack * sample(4);
    float right = sample(1) + kCentre * sample(2) + kBack * sample(5);
    // The sum can exceed full scale: front, centre and back at 0.5 each give about 1.207, which is
    // cut to 1.
    stereo[2 * i] = std::clamp(left, -1.0f, 1.0f);
    stereo[2 * i + 1] = std::clamp(right, -1.0f, 1.0f);
  }
  std::lock_guard lock(mutex_);
  Client& client = clients_[index];
  if (!client.used) return;
  // A full queue loses its oldest frame, which bounds the delay and keeps the newest sound.
  if (client.frames.size() >= max_queued_frames_) client.frames.pop_front();
  client.frames.push_back(std::move(stereo));
}

// With a null out, frames are used up without being mixed, as the pacer wants. Wakes are returned
// as copies instead of being called here, because a wake may submit a frame and SubmitFrame needs
// mutex_.
std::vector<std::function<void()>> SDLAudioSystem::TakeFrame(float* out) {
  std::vector<std::function<void()>> woken;
  if (out) std::fill(out, out + kStereoFrameFloats, 0.0f);
  std::lock_guard lock(mutex_);
  for (Client& client : clients_) {
    if (!client.used) continue;
    if (!client.frames.empty()) {
      if (out)
        for (uint32_t i = 0; i < kStereoFrameFloats; ++i)
          out[i] = std::clamp(out[i] + client.frames.front()[i], -1.0f, 1.0f);
      client.frames.pop_front();
    }
    // Every period the client is asked for more, so a client that fell
    // behind catches up instead of waiting for a frame it never sent.
    if (client.wake) woken.push_back(client.wake);
  }
  return woken;
}

// The length is in bytes. One period of 512 floats is 2048 bytes and takes one pass; a longer
// buffer takes further frames.
void SDLAudioSystem::DeviceCallback(void* self, uint8_t* stream, int length) {
  auto* system = static_cast<SDLAudioSystem*>(self);
  auto* out = reinterpret_cast<float*>(stream);
  size_t floats = static_cast<size_t>(length) / sizeof(float);
  for (size_t done = 0; done < floats; done += kStereoFrameFloats) {
    float frame[kStereoFrameFloats];
    std::lock_guard wake_lock(system->wake_mutex_);
    for (auto& wake : system->TakeFrame(frame))
      wake();
    size_t n = std::min<size_t>(kStereoFrameFloats, floats - done);
    std::memcpy(out + done, frame, n * sizeof(float));
  }
}

void SDLAudioSystem::PaceWithoutDevice() {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::nanoseconds(1'000'000'000LL * kFrameSamples / kSampleRate);
  auto next = Clock::now() + period;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (pacer_wake_.wait_until(lock, next, [this] { return stopping_; })) break;
    // Counting from the previous deadline and not from now keeps late wake-ups from adding up.
    next += period;
    // Released so that wake_mutex_ is taken first and TakeFrame can lock mutex_ itself.
    lock.unlock();
    {
      std::lock_guard wake_lock(wake_mutex_);
      for (auto& wake : TakeFrame(nullptr))
        wake();
    }
    lock.lock();
  }
}

}  // namespace duv::audio::sdl
