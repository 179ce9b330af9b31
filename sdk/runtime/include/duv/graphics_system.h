// The graphics system: the console GPU's command processor and presentation,
// provided by the GPU plug-in library and loaded at run time.
//
// [SECTION] Records        what the callbacks receive (draws, gamma ramp)
// [SECTION] Callbacks      the renderer's hooks into the command processor
// [SECTION] Presenter      the plug-in's presentation object
// [SECTION] Services       what the runtime hands the plug-in
// [SECTION] IGraphicsSystem
// [SECTION] Command stream registers and packets the command processor reads
// [SECTION] Loading        LoadGpuPlugin
//
// Everything in this header is declarations and inline code only: the
// plug-in includes it without linking the runtime library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace duv::ui {
class WindowedAppContext;
class ImmediateDrawer;
}  // namespace duv::ui

namespace duv::memory {
class Memory;
}

namespace duv::system {

//-----------------------------------------------------------------------------
// [SECTION] Records
//-----------------------------------------------------------------------------

// The shader constants one guest shader reads.
struct ShaderConstantUse {
  uint64_t float_constants[4];         // 256 bits
  uint32_t loop_constants;             // 32 bits
  uint64_t bool_constants[4];          // 256 bits
  uint32_t vertex_fetch_constants[3];  // 96 bits
  bool all_float_constants;            // every float constant counts as read
};

// One draw packet as the command processor executes it.
struct ObservedDraw {
  uint32_t packet_address;      // physical guest address of the packet header
  const uint32_t* registers;    // the command processor's registers, by number
  uint64_t vertex_shader_hash;  // XXH3-64 of the loaded microcode's guest bytes; 0 = none
  uint64_t pixel_shader_hash;
  const ShaderConstantUse* vertex_constants;  // null: no analysis
  const ShaderConstantUse* pixel_constants;
  uint8_t vertex_writes_memory;
  uint8_t pixel_writes_memory;
};

// The display gamma ramp the guest last wrote (2,568 bytes).
struct GammaRampReport {
  // Entry i is the output for input i / 255: red in bits 20-29, green 10-19,
  // blue 0-9, each 0 to 1023.
  uint32_t table[256];
  // Segment k, then red, green, blue: base in the low 16 bits, delta per step
  // in the high 16 bits; full scale 65472.
  uint32_t piecewise_linear[128][3];
  // 0 while the ramp is the default; otherwise changes with every write.
  uint64_t version;
};
static_assert(sizeof(GammaRampReport) == 2568);
static_assert(offsetof(GammaRampReport, version) == 2560);

//-----------------------------------------------------------------------------
// [SECTION] Callbacks
//-----------------------------------------------------------------------------
// All of them run on the command processor's thread.

// Called for every executed draw packet while installed.
using DrawObserver = void (*)(void* context, const ObservedDraw& draw);
// Answers the sample count of the guest query whose result the guest reads at
// `query_address` (the value of RB_SAMPLE_COUNT_ADDR); false: no answer, the
// command processor's own count is used.
using SampleCountSource = bool (*)(void* context, uint32_t query_address, uint64_t* samples);
// Called at every GPU signal (a write the guest CPU can see: fences, memory
// writes, query results, swaps) before the signal happens. It may block: the
// command processor does not go on until it returns.
using SignalGate = void (*)(void* context);
// Called after each executed guest swap with the number executed so far.
using SwapCallback = void (*)(void* context, uint64_t executed_swaps);

//-----------------------------------------------------------------------------
// [SECTION] Presenter
//-----------------------------------------------------------------------------

}  // namespace duv::system

namespace duv::ui {

// Makes the immediate drawer the runtime's dialogs draw with.
class GraphicsProvider {
 public:
  virtual ~GraphicsProvider() = default;
  virtual std::unique_ptr<ImmediateDrawer> CreateImmediateDrawer() = 0;
};

// The graphics system's presentation of guest frames in the window. The
// window holds it while the graphics system draws; the native renderer takes
// it away when it presents itself.
class Presenter {
 public:
  // The last front buffer the guest swapped to.
  struct Frame {
    uint64_t number = 0;  // 0: none yet
    uint32_t physical_address = 0;
    uint32_t width = 0;
    uint32_t height = 0;
  };

  virtual ~Presenter() = default;
  // Null when the graphics system offers no immediate drawer.
  virtual GraphicsProvider* provider() = 0;
  // The frame shown last (only frames the graphics system drew itself).
  virtual Frame LastFrame() const = 0;
};

}  // namespace duv::ui

namespace duv::system {

//-----------------------------------------------------------------------------
// [SECTION] Services
//-----------------------------------------------------------------------------

// What the runtime hands the graphics system at set-up. The plug-in does not
// link the runtime, so everything it uses of it comes through here.
struct GraphicsServices {
  uint8_t* virtual_membase = nullptr;   // guest address 0 (address rule applies)
  uint8_t* physical_membase = nullptr;  // physical 0; the plug-in's memory
                                        // writes go here, so write watches see them
  std::recursive_mutex* global_critical_region = nullptr;
  spdlog::logger* log = nullptr;  // the "gpu" category; null: silent
};

// The services for `memory`, the global critical region and the "gpu" log
// category (runtime side; the plug-in only receives the record).
GraphicsServices MakeGraphicsServices(memory::Memory& memory);

//-----------------------------------------------------------------------------
// [SECTION] IGraphicsSystem
//-----------------------------------------------------------------------------

// Status codes: 0 is success, 0x40000000 and above a failure.
inline constexpr uint32_t kStatusSuccess = 0;
inline constexpr uint32_t kStatusUnsuccessful = 0xC0000001;

class IGraphicsSystem {
 public:
  virtual ~IGraphicsSystem() = default;

  // Presentation set-up for the window of `app_context`; creates the
  // presenter. Status.
  virtual uint32_t SetupPresentation(ui::WindowedAppContext* app_context) = 0;
  // Connects guest memory and starts the command processor thread. Status.
  virtual uint32_t Setup(const GraphicsServices& services) = 0;
  // Stops and joins the command processor thread (also done on destruction).
  virtual void Shutdown() = 0;
  // Opens the shader storage of a title under `cache_root`; `blocking` waits
  // until it is loaded.
  virtual void InitializeShaderStorage(const std::filesystem::path& cache_root, uint32_t title_id,
                                       bool blocking) = 0;

  // The graphics system's own presenter; null before SetupPresentation.
  virtual ui::Presenter* GetPresenter() = 0;
  // Installs the draw observer, or removes it given null. False: no observer
  // is offered. A call already under way may still finish after removal.
  virtual bool SetDrawObserver(DrawObserver callback, void* context) = 0;
  // Turns the graphics system's own drawing on or off. True when done.
  virtual bool SetHostRendering(bool on) = 0;
  // Installs the sample-count source (null removes it). True when the
  // command processor will ask it.
  virtual bool SetSampleCountSource(SampleCountSource callback, void* context) = 0;
  // Installs the signal gate (null removes it). True when gates are offered;
  // SetSignalGate(nullptr, nullptr) only asks.
  virtual bool SetSignalGate(SignalGate callback, void* context) = 0;
  // Swaps the guest has issued into the ring and swaps executed. True when
  // the command processor counts them.
  virtual bool SwapCounts(uint64_t& issued, uint64_t& executed) = 0;
  // Installs the swap callback (null removes it).
  virtual void SetSwapCallback(SwapCallback callback, void* context) = 0;
  // The display gamma ramp; false when it cannot be reported.
  virtual bool ReadGammaRamp(GammaRampReport& out) = 0;

  // The ring buffer: its physical address and size (2^size_log2 32-bit
  // words); the command processor starts reading it at word 0.
  virtual void InitializeRingBuffer(uint32_t physical_address, uint32_t size_log2) = 0;
  // After each batch the read pointer (in words, big-endian) is written to
  // this physical address.
  virtual void EnableReadPointerWriteBack(uint32_t physical_address) = 0;
  // GPU registers by number, as the guest reaches them through its hardware
  // register window (0x7FC80000 + 4 * number). Writing CP_RB_WPTR publishes
  // the ring words before it to the command processor.
  virtual uint32_t ReadRegister(uint32_t number) = 0;
  virtual void WriteRegister(uint32_t number, uint32_t value) = 0;
  // Blocks until the command processor has executed everything published.
  virtual void WaitUntilIdle() = 0;
};

//-----------------------------------------------------------------------------
// [SECTION] Command stream registers and packets the command processor reads
//-----------------------------------------------------------------------------
// Guest words are big-endian 32-bit. Addresses inside packets are physical
// (the low 29 bits count). Packet types by the top two bits of the header:
//   0: n = ((h >> 16) & 0x3FFF) + 1 values to registers from h & 0x7FFF
//      (all to the one register when bit 15 is set)
//   1: two registers (h & 0x7FF, (h >> 11) & 0x7FF), two values
//   2: filler
//   3: opcode (h >> 8) & 0x7F with n = ((h >> 16) & 0x3FFF) + 1 data words

namespace reg {
inline constexpr uint32_t kCpRbBase = 0x01C0;
inline constexpr uint32_t kCpRbCntl = 0x01C1;
inline constexpr uint32_t kCpRbRptrAddr = 0x01C3;
inline constexpr uint32_t kCpRbRptr = 0x01C4;
inline constexpr uint32_t kCpRbWptr = 0x01C5;
inline constexpr uint32_t kScratchReg0 = 0x0578;
inline constexpr uint32_t kDcLutRwMode = 0x1921;  // 0: table, 1: piecewise linear
inline constexpr uint32_t kDcLutRwIndex = 0x1922;
inline constexpr uint32_t kDcLutPwlData = 0x1924;
inline constexpr uint32_t kDcLutColor30 = 0x1925;  // 10:10:10 table entry
inline constexpr uint32_t kVgtEventInitiator = 0x21F9;
inline constexpr uint32_t kVgtDmaBase = 0x21FA;
inline constexpr uint32_t kVgtDmaSize = 0x21FB;
inline constexpr uint32_t kVgtDrawInitiator = 0x21FC;
inline constexpr uint32_t kRbSampleCountCtl = 0x2324;
inline constexpr uint32_t kRbSampleCountAddr = 0x2325;
inline constexpr uint32_t kRegisterCount = 0x5003;
}  // namespace reg

namespace pm4 {
// Type-3 opcodes the command processor executes; others are skipped.
inline constexpr uint32_t kNop = 0x10;
inline constexpr uint32_t kRegRmw = 0x21;           // reg = (reg & w1) | w2; w0 = reg
inline constexpr uint32_t kDrawIndx = 0x22;         // w0 viz, w1 initiator [, dma base, size]
inline constexpr uint32_t kImLoad = 0x27;           // w0 address | type, w1 size in words
inline constexpr uint32_t kImLoadImmediate = 0x2B;  // w0 type, w1 size, microcode
inline constexpr uint32_t kSetConstant = 0x2D;
inline constexpr uint32_t kLoadAluConstant = 0x2F;
inline constexpr uint32_t kDrawIndx2 = 0x36;       // w0 initiator
inline constexpr uint32_t kWaitRegMem = 0x3C;      // w0 function | memory bit 4, w1, ref, mask
inline constexpr uint32_t kMemWrite = 0x3D;        // w0 address, values
inline constexpr uint32_t kIndirectBuffer = 0x3F;  // w0 address, w1 size in words
inline constexpr uint32_t kCondWrite = 0x45;       // as WAIT_REG_MEM, then w4 dest, w5 value
inline constexpr uint32_t kEventWrite = 0x46;      // w0 initiator
inline constexpr uint32_t kSetConstant2 = 0x55;
inline constexpr uint32_t kSetShaderConstants = 0x56;
inline constexpr uint32_t kEventWriteShd = 0x58;  // w0 initiator, w1 address, w2 value
inline constexpr uint32_t kEventWriteExt = 0x59;  // w0 initiator, w1 address (extents)
inline constexpr uint32_t kEventWriteZpd = 0x5B;  // sample count to RB_SAMPLE_COUNT_ADDR
// The guest's swap: w0 front buffer physical address, w1 width, w2 height.
// Each one in the primary ring counts as issued when CP_RB_WPTR publishes it.
inline constexpr uint32_t kSwap = 0x64;

constexpr uint32_t Type0(uint32_t first_register, uint32_t count) {
  return ((count - 1) << 16) | (first_register & 0x7FFF);
}
constexpr uint32_t Type2() {
  return 0x80000000u;
}
constexpr uint32_t Type3(uint32_t opcode, uint32_t data_words) {
  return 0xC0000000u | ((data_words - 1) << 16) | (opcode << 8);
}
}  // namespace pm4

//-----------------------------------------------------------------------------
// [SECTION] Loading
//-----------------------------------------------------------------------------

// A plug-in built without some of the operations the native renderer uses
// answers false for them, and the renderer falls back. The stand-in plug-in
// plays such a build when this environment variable names operations, comma
// separated: draw_observer, host_rendering, sample_count_source,
// signal_gate, swap_counts, gamma_ramp.
inline constexpr const char* kGpuPluginWithoutVariable = "DUV_GPU_WITHOUT";

// The plug-in library's entry, looked up by this name. Returns a new graphics
// system for the back end ("any" or "vulkan"), or null.
inline constexpr uint32_t kGpuPluginInterfaceVersion = 1;
inline constexpr const char* kGpuPluginEntryName = "DuvCreateGraphicsSystem";
using GpuPluginEntry = IGraphicsSystem* (*)(uint32_t interface_version, const char* backend);

// The plug-in library of `name` beside the executable: the first that exists
// of libduvgpu-<name>.so, libduvgpu-<name>rd.so and libduvgpu-<name>d.so.
// Empty when none does or the name holds anything but letters, digits, '_'
// and '-'.
std::filesystem::path FindGpuPlugin(std::string_view name, const std::filesystem::path& folder);

// Loads the plug-in `name` from beside the executable and creates its
// graphics system. Null on failure; the reason is logged on "gpu".
IGraphicsSystem* LoadGpuPlugin(std::string_view name, std::string_view backend);
// The same from an absolute library path (relative paths are refused, so the
// library search path never decides what is loaded). `error` gets the reason.
IGraphicsSystem* LoadGpuPluginFromPath(const std::filesystem::path& library,
                                       std::string_view backend, std::string* error = nullptr);

}  // namespace duv::system
