// Audio: the guest's sound frames played through SDL2.
//
// A client (one of the guest's audio drivers) submits frames of 256 samples
// for 6 channels (front left, front right, centre, low frequency, back left,
// back right), each channel's 256 samples in a row, as big-endian floats at
// 48 kHz. The system plays them mixed down to stereo and wakes the client
// whenever it took a frame, so the client renders the next one in time.
// Without a sound device the frames are taken at the same pace and dropped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace duv::runtime {
class FunctionDispatcher;
}

namespace duv::system {

class IAudioSystem {
 public:
  static constexpr uint32_t kSampleRate = 48000;
  static constexpr uint32_t kChannels = 6;
  static constexpr uint32_t kFrameSamples = 256;
  static constexpr size_t kMaxClients = 8;

  virtual ~IAudioSystem() = default;
  // A client slot, or none when all are taken. `wake` runs on the audio
  // thread each time a frame of this client was taken.
  virtual bool RegisterClient(std::function<void()> wake, size_t& index) = 0;
  virtual void UnregisterClient(size_t index) = 0;
  // Copies one frame (kChannels x kFrameSamples big-endian floats). When the
  // client's queue is full the oldest frame is dropped.
  virtual void SubmitFrame(size_t index, const uint32_t* samples_be) = 0;
  // Whether a sound device plays the frames (false: silence at the same pace).
  virtual bool HasDevice() const = 0;
};

}  // namespace duv::system

namespace duv::audio::sdl {

class SDLAudioSystem final : public system::IAudioSystem {
 public:
  static std::unique_ptr<system::IAudioSystem> Create(runtime::FunctionDispatcher* dispatcher);
  ~SDLAudioSystem() override;

  bool RegisterClient(std::function<void()> wake, size_t& index) override;
  void UnregisterClient(size_t index) override;
  void SubmitFrame(size_t index, const uint32_t* samples_be) override;
  bool HasDevice() const override { return device_ != 0; }

 private:
  explicit SDLAudioSystem(runtime::FunctionDispatcher* dispatcher);
  struct Client {
    bool used = false;
    std::function<void()> wake;
    std::deque<std::vector<float>> frames;  // stereo, interleaved
  };
  // Mixes one frame of every client into `out` (stereo) and returns the
  // wake callbacks of the clients whose frame it took.
  std::vector<std::function<void()>> TakeFrame(float* out);
  static void DeviceCallback(void* self, uint8_t* stream, int length);
  void PaceWithoutDevice();

  runtime::FunctionDispatcher* dispatcher_;
  uint32_t device_ = 0;
  bool audio_subsystem_ = false;
  std::mutex wake_mutex_;  // held while wakes run; taken before mutex_
  std::mutex mutex_;
  Client clients_[kMaxClients];
  size_t max_queued_frames_ = 4;
  // Without a device: a thread that takes frames at the device's pace.
  std::thread pacer_;
  std::condition_variable pacer_wake_;
  bool stopping_ = false;
};

}  // namespace duv::audio::sdl
