// The plug-in's graphics system: the command processor, the presenter and
// the renderer's callbacks behind duv::system::IGraphicsSystem.
#include <spdlog/logger.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "command_processor.h"
#include "duv/graphics_system.h"

namespace duv::gpu {
namespace {

// Keeps a record of the latest swap (its number, guest address and size) rather than pixels.
// OnSwap fills it through Show, and LastFrame may read it from another thread, so both hold the
// mutex and a reader gets the four values of one swap.
class XenosPresenter final : public ui::Presenter {
 public:
  ui::GraphicsProvider* provider() override { return nullptr; }
  Frame LastFrame() const override {
    std::lock_guard lock(mutex_);
    return frame_;
  }
  void Show(const SwapEvent& swap) {
    std::lock_guard lock(mutex_);
    frame_ = {swap.number, swap.physical_address, swap.width, swap.height};
  }

 private:
  mutable std::mutex mutex_;
  Frame frame_;
};

// The operations a build may lack, by the names the environment uses.
enum Operation : uint32_t {
  // One bit per operation, so that several can be combined in a single mask.
  kDrawObserver = 1 << 0,
  kHostRendering = 1 << 1,
  kSampleCountSource = 1 << 2,
  kSignalGate = 1 << 3,
  kSwapCounts = 1 << 4,
  kGammaRamp = 1 << 5,
};
struct OperationName {
  std::string_view name;
  Operation operation;
};
constexpr OperationName kOperationNames[] = {
    {"draw_observer", kDrawObserver},
    {"host_rendering", kHostRendering},
    {"sample_count_source", kSampleCountSource},
    {"signal_gate", kSignalGate},
    {"swap_counts", kSwapCounts},
    {"gamma_ramp", kGammaRamp},
};

// Turns a comma-separated list into a mask of Operation bits. "signal_gate,gamma_ramp" gives 8 |
// 32 = 40; a null or empty list gives 0. Words must match exactly: unknown ones are ignored, and a
// space after a comma makes the word unknown. Repeated names do no harm.
uint32_t MissingOperations(const char* list) {
  uint32_t missing = 0;
  std::string_view text = list ? list : "";
  while (!text.empty()) {
    size_t comma = text.find(',');
    // Without a comma, npos as the length takes the whole remaining text as the last word.
    std::string_view word = text.substr(0, comma);
    for (const OperationName& row : kOperationNames) {
      if (row.name == word) missing |= row.operation;
    }
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return missing;
}

// Each optional operation tests its bit in missing_ first and returns false without side effects
// when it is set. Callbacks go into callbacks_, which exists independently of the processor, so
// they can be installed before Setup and outlast Shutdown. Ring and register calls are forwarded
// only while a processor exists.
class XenosGraphicsSystem final : public system::IGraphicsSystem {
 public:
  explicit XenosGraphicsSystem(uint32_t missing) : missing_(missing) {}
  // Shutdown must run before the members go: the processor holds a reference to callbacks_, which
  // is declared after processor_ and would therefore be destroyed first.
  ~XenosGraphicsSystem() override { Shutdown(); }

  uint32_t SetupPresentation(ui::WindowedAppContext* /*app_context*/) override {
    std::lock_guard lock(mutex_);
    if (!presenter_) presenter_ = std::make_unique<XenosPresenter>();
    return system::kStatusSuccess;
  }

  uint32_t Setup(const system::GraphicsServices& services) override {
    std::lock_guard lock(mutex_);
    if (!services.physical_membase) return system::kStatusUnsuccessful;
    // A repeated Setup succeeds but keeps the running processor and its original services.
    if (processor_) return system::kStatusSuccess;
    log_ = services.log;
    processor_ = std::make_unique<CommandProcessor>(
        services, callbacks_, [this](const SwapEvent& swap) { OnSwap(swap); });
    processor_->Start();
    if (log_) log_->info("GPU command processor started (back end {})", backend_);
    return system::kStatusSuccess;
  }

  // Takes the processor out under the lock, so a second call finds null and does nothing.
  void Shutdown() override {
    std::unique_ptr<CommandProcessor> processor;
    {
      std::lock_guard lock(mutex_);
      processor = std::move(processor_);
    }
    // Stopped outside the lock because OnSwap takes mutex_ too; holding it here could leave a swap
    // in progress waiting for this call.
    if (processor) processor->Stop();
  }

  void InitializeShaderStorage(const std::filesystem::path& cache_root, uint32_t title_id,
                               bool /*blocking*/) override {
    // Shaders are not translated here, so there is nothing to store.
    if (log_) log_->debug("shader storage for {:08X} under {}", title_id, cache_root.string());
  }

  ui::Presenter* GetPresenter() override {
    std::lock_guard lock(mutex_);
    return presenter_.get();
  }

  // A null callback clears the slot together with its context.
  bool SetDrawObserver(system::DrawObserver callback, void* context) override {
    if (missing_ & kDrawObserver) return false;
    callbacks_.Set(callbacks_.draw_observer, callback, context);
    return true;
  }

  bool SetHostRendering(bool on) override {
    if (missing_ & kHostRendering) return false;
    host_rendering_ = on;
    return true;
  }

  bool SetSampleCountSource(system::SampleCountSource callback, void* context) override {
    if (missing_ & kSampleCountSource) return false;
    callbacks_.Set(callbacks_.sample_count_source, callback, context);
    return true;
  }

  bool SetSignalGate(system::SignalGate callback, void* context) override {
    if (missing_ & kSignalGate) return false;
    callbacks_.Set(callbacks_.signal_gate, callback, context);
    return true;
  }

  // Before Setup and after Shutdown this still returns true, with both counts zero; false means
  // only that the operation is missing. ReadGammaRamp differs: it also returns false without a
  // processor.
  bool SwapCounts(uint64_t& issued, uint64_t& executed) override {
    if (missing_ & kSwapCounts) return false;
    if (CommandProcessor* processor = Processor()) {
      processor->SwapCounts(issued, executed);
    } else {
      issued = executed = 0;
    }
    return true;
  }

  void SetSwapCallback(system::SwapCallback callback, void* context) override {
    callbacks_.Set(callbacks_.swap_callback, callback, context);
  }

  bool ReadGammaRamp(system::GammaRampReport& out) override {
    if (missing_ & kGammaRamp) return false;
    CommandProcessor* processor = Processor();
    if (!processor) return false;
    processor->ReadGammaRamp(out);
    return true;
  }

  void InitializeRingBuffer(uint32_t physical_address, uint32_t size_log2) override {
    if (CommandProcessor* processor = Processor()) {
      processor->InitializeRingBuffer(physical_address, size_log2);
    }
  }

  void EnableReadPointerWriteBack(uint32_t physical_address) override {
    if (CommandProcessor* processor = Processor()) {
      processor->EnableReadPointerWriteBack(physical_address);
    }
  }

  // Reads give 0 while there is no processor; writes are then dropped.
  uint32_t ReadRegister(uint32_t number) override {
    CommandProcessor* processor = Processor();
    return processor ? processor->ReadRegister(number) : 0;
  }

  void WriteRegister(uint32_t number, uint32_t value) override {
    if (CommandProcessor* processor = Processor()) processor->WriteRegister(number, value);
  }

  void WaitUntilIdle() override {
    if (CommandProcessor* processor = Processor()) processor->WaitUntilIdle();
  }

  void set_backend(std::string_view backend) { backend_ = backend; }

 private:
  // The processor lives from Setup to Shutdown; the runtime does not call
  // into the graphics system while it shuts it down.
  CommandProcessor* Processor() {
    std::lock_guard lock(mutex_);
    return processor_.get();
  }

  // With host rendering off, or before SetupPresentation, the swap is not recorded and LastFrame
  // keeps what it had.
  void OnSwap(const SwapEvent& swap) {
    if (!host_rendering_) return;
    XenosPresenter* presenter;
    {
      std::lock_guard lock(mutex_);
      // The pointer stays usable after unlocking, since the presenter is created once and never
      // replaced during this object's lifetime.
      presenter = presenter_.get();
    }
    if (presenter) presenter->Show(swap);
  }

  const uint32_t missing_;
  // Guards the presenter_ and processor_ pointers; callbacks_ has its own mutex.
  std::mutex mutex_;
  std::unique_ptr<XenosPresenter> presenter_;
  std::unique_ptr<CommandProcessor> processor_;
  Callbacks callbacks_;
  // Atomic because OnSwap reads it without taking mutex_.
  std::atomic<bool> host_rendering_{true};
  spdlog::logger* log_ = nullptr;
  std::string backend_ = "vulkan";
};

}  // namespace
}  // namespace duv::gpu

// Returns null on an interface version mismatch or an unsupported back end; otherwise the caller
// receives a newly allocated object.
extern "C" __attribute__((visibility("default"))) duv::system::IGraphicsSystem*
DuvCreateGraphicsSystem(uint32_t interface_version, const char* backend) {
  // The null test has to precede the string_view, which cannot be built from a null pointer.
  if (interface_version != duv::system::kGpuPluginInterfaceVersion || !backend) return nullptr;
  std::string_view wanted(backend);
  // Only a Vulkan back end exists on this platform.
  if (wanted != "any" && wanted != "vulkan") return nullptr;
  // The environment is read once per created system, so later changes to the variable don't affect
  // it.
  auto* system = new duv::gpu::XenosGraphicsSystem(
      duv::gpu::MissingOperations(std::getenv(duv::system::kGpuPluginWithoutVariable)));
  system->set_backend("vulkan");
  return system;
}
