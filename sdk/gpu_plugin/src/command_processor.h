// The command processor: a thread that executes the guest's ring buffer of
// PM4 packets (register writes, indirect buffers, waits, memory writes,
// events, query results, draws and swaps) and raises the renderer's
// callbacks on the way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "duv/graphics_system.h"

namespace duv::gpu {

// The callbacks the renderer installs, shared between the graphics system
// (which sets them on any thread) and the command processor thread (which
// takes a copy under the mutex before each call).
struct Callbacks {
  template <typename F>
  struct Slot {
    F callback = nullptr;
    void* context = nullptr;
  };
  std::mutex mutex;
  Slot<system::DrawObserver> draw_observer;
  Slot<system::SampleCountSource> sample_count_source;
  Slot<system::SignalGate> signal_gate;
  Slot<system::SwapCallback> swap_callback;

  template <typename F>
  Slot<F> Take(const Slot<F>& slot) {
    std::lock_guard lock(mutex);
    return slot;
  }
  template <typename F>
  void Set(Slot<F>& slot, F callback, void* context) {
    std::lock_guard lock(mutex);
    slot = {callback, callback ? context : nullptr};
  }
};

// A guest swap as the command processor executed it.
struct SwapEvent {
  uint64_t number;
  uint32_t physical_address;
  uint32_t width;
  uint32_t height;
};

class CommandProcessor {
 public:
  // Sample count written for a query that no sample-count source answers.
  static constexpr uint32_t kFakeSampleCount = 0x10000;
  // Indirect buffers may hold one more level of indirect buffers.
  static constexpr int kMaxIndirectDepth = 2;

  CommandProcessor(const system::GraphicsServices& services, Callbacks& callbacks,
                   std::function<void(const SwapEvent&)> on_swap);
  ~CommandProcessor();
  CommandProcessor(const CommandProcessor&) = delete;
  CommandProcessor& operator=(const CommandProcessor&) = delete;

  void Start();
  void Stop();

  void InitializeRingBuffer(uint32_t physical_address, uint32_t size_log2);
  void EnableReadPointerWriteBack(uint32_t physical_address);
  uint32_t ReadRegister(uint32_t number);
  void WriteRegister(uint32_t number, uint32_t value);
  void WaitUntilIdle();

  void SwapCounts(uint64_t& issued, uint64_t& executed);
  void ReadGammaRamp(system::GammaRampReport& out);

 private:
  // Words of the ring (wrapping) or of an indirect buffer (linear).
  struct Stream {
    uint32_t physical;
    uint32_t mask;  // ring: size - 1; buffer: 0xFFFFFFFF
    uint32_t position;
    uint32_t remaining;
  };

  void Run();
  // Executes whole packets of the stream; returns the words consumed. A
  // packet longer than what remains is left for later.
  uint32_t Execute(Stream stream, int depth);
  void ExecuteType3(const Stream& s, uint32_t header, uint32_t count, int depth);
  // The type-3 packets by kind: memory and register writes, events,
  // microcode loads, constant loads and the swap.
  void ExecuteMemoryWrite(uint32_t opcode, const Stream& s, uint32_t count);
  void ExecuteEventWrite(uint32_t opcode, const Stream& s, uint32_t count);
  void ExecuteMicrocodeLoad(uint32_t opcode, const Stream& s, uint32_t count);
  void ExecuteConstantLoad(uint32_t opcode, const Stream& s, uint32_t count);
  void ExecuteSwap(const Stream& s, uint32_t count);
  uint32_t WordAddress(const Stream& s, uint32_t k) const;
  uint32_t Word(const Stream& s, uint32_t k) const;

  uint32_t LoadPhysical(uint32_t physical) const;
  void StorePhysical(uint32_t physical, uint32_t value);
  void SetRegister(uint32_t number, uint32_t value);
  void SetRegisterLocked(uint32_t number, uint32_t value);
  uint32_t GetRegister(uint32_t number);

  void PassSignalGate();
  bool WaitFor(uint32_t wait_info, uint32_t poll, uint32_t reference, uint32_t mask);
  void ObserveDraw(uint32_t packet_address);
  void LoadMicrocode(uint32_t type, const std::vector<uint32_t>& guest_words);
  void CountIssuedSwaps();

  system::GraphicsServices services_;
  Callbacks& callbacks_;
  std::function<void(const SwapEvent&)> on_swap_;

  // Ring state; guarded by ring_mutex_.
  std::mutex ring_mutex_;
  std::condition_variable ring_changed_;
  std::condition_variable idle_;
  bool stop_ = false;
  bool busy_ = false;
  bool ring_ready_ = false;
  uint32_t ring_physical_ = 0;
  uint32_t ring_mask_ = 0;
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  uint32_t scan_ = 0;  // next header the issued-swap count looks at
  uint32_t read_write_back_ = 0;
  bool read_write_back_on_ = false;
  uint64_t issued_swaps_ = 0;
  std::atomic<uint64_t> executed_swaps_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  // Registers and the gamma ramp; guarded by registers_mutex_.
  std::mutex registers_mutex_;
  std::unique_ptr<uint32_t[]> registers_;
  system::GammaRampReport gamma_{};
  uint32_t gamma_component_ = 0;
  uint64_t gamma_writes_ = 0;

  // What the analysis of one microcode says, for the draw observer.
  struct ShaderAnalysis {
    system::ShaderConstantUse constants{};
    bool writes_memory = false;
  };
  const ShaderAnalysis* AnalysisOf(uint32_t type, uint64_t hash,
                                   const std::vector<uint32_t>& guest_words);

  // Command processor thread only.
  std::unique_ptr<uint32_t[]> observed_registers_;
  uint64_t shader_hash_[2] = {0, 0};
  // The loaded programs' analyses (null without microcode), and every
  // microcode analysed so far by stage and hash.
  const ShaderAnalysis* shader_analysis_[2] = {nullptr, nullptr};
  std::unordered_map<uint64_t, std::unique_ptr<ShaderAnalysis>> analyses_[2];
};

}  // namespace duv::gpu
