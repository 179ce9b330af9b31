// The call trace and the draw verification as the hooks reach them: their
// options and keys, the one trace and the one verification of the run, and
// the link to the runtime's log and graphics system.
#include "cindral/diagnostics.h"

#include <memory>

#include <fmt/format.h>

#include "cindral/profile.h"
#include "device/log.h"
#include "diagnostics/call_trace.h"
#include "diagnostics/verification.h"
#include "duv/cvar_define.h"
#include "duv/graphics_system.h"
#include "duv/key_binds.h"
#include "state/packet_walk.h"
#include "state/state_tracker.h"

namespace cindral {

namespace {

// The option table below holds pointers to these variables, so they live at namespace scope for
// the whole run. Their initial values repeat the table's default texts; a changed default has to
// be changed in both places.
bool g_trace = false;
int32_t g_trace_interval = 300;
int32_t g_trace_dump_frames = 1;
int32_t g_trace_dump_at = 0;
bool g_verify = false;
int32_t g_verify_frames = 1;
int32_t g_verify_at = 0;

// clang-format off
const duv::cvar::OptionDefinition kDiagnosticsOptions[] = {
    {"cindral_trace", "Cindral", "false",
     "Count the game's D3D calls per frame and log a summary; the trace key or cindral_trace_dump_at dumps whole frames, call by call",
     &g_trace},
    {"cindral_trace_interval", "Cindral", "300",
     "Trace: log the call counts of one frame every this many frames (0 = never)",
     &g_trace_interval},
    {"cindral_trace_dump_frames", "Cindral", "1",
     "Trace: how many consecutive frames one dump covers", &g_trace_dump_frames},
    {"cindral_trace_dump_at", "Cindral", "0",
     "Trace: dump the frame with this number without pressing the key (0 = off)",
     &g_trace_dump_at},
    {"cindral_verify", "Cindral", "false",
     "Observer: the verify key (or cindral_verify_at) compares the GPU state of every draw with the D3D device's, through the SDK's draw observer",
     &g_verify},
    {"cindral_verify_frames", "Cindral", "1", "Observer: how many frames one verification covers",
     &g_verify_frames},
    {"cindral_verify_at", "Cindral", "0",
     "Observer: verify from the frame with this number without pressing the key (0 = off)",
     &g_verify_at},
};
// clang-format on

const duv::cvar::OptionRegistrars g_registrars(kDiagnosticsOptions);

// The finished line goes in as an argument to "{}", so braces inside it are printed as they are
// and not read as format fields.
void Log(bool warn, std::string_view line) {
  if (warn) {
    CoreLog().warn("{}", line);
  } else {
    CoreLog().info("{}", line);
  }
}

// Null until Initialize finds the option on, and the entry points below take null as off. Being a
// function-local static, it is built at first use, so the order in which files initialise their
// statics does not matter.
std::unique_ptr<trace::CallTrace>& Trace() {
  static std::unique_ptr<trace::CallTrace> trace;
  return trace;
}

struct ObserverState {
  observer::Verifier verifier;
  duv::system::IGraphicsSystem* graphics_system = nullptr;
};

std::unique_ptr<ObserverState>& Observer() {
  static std::unique_ptr<ObserverState> state;
  return state;
}

// The observer is installed with a null context pointer, so the state is looked up through
// Observer() and the first argument is ignored.
void GpuDraw(void*, const duv::system::ObservedDraw& draw) {
  if (ObserverState* s = Observer().get()) {
    observer::OnGpuDraw(s->verifier, draw);
  }
}

// Puts installing and removing behind one callable for the verifier: true hands over GpuDraw,
// false a null observer. The raw pointer is captured, so the graphics system must outlive the
// returned switch.
observer::ObserverSwitch SwitchOf(duv::system::IGraphicsSystem* graphics_system) {
  return [graphics_system](bool install) {
    return graphics_system->SetDrawObserver(install ? &GpuDraw : nullptr, nullptr);
  };
}

}  // namespace

namespace trace {

bool Initialize(const Profile& profile) {
  if (!g_trace) {
    return false;
  }
  auto& trace = Trace();
  trace = std::make_unique<CallTrace>(profile);
  // The lambda captures nothing and looks the trace up when the key is pressed, so it stays valid
  // if a later Initialize replaces the object.
  duv::ui::RegisterBind(
      "bind_cindral_trace", "F9", "Cindral: dump the next frame's D3D calls",
      [] {
        if (CallTrace* t = Trace().get()) t->dump_request = true;
      },
      false);
  CoreLog().info(
      "[cindral] trace on: summary every {} frames, F9 (bind_cindral_trace) dumps {} "
      "frame(s){}",
      g_trace_interval, g_trace_dump_frames,
      g_trace_dump_at > 0 ? fmt::format(", automatic dump at frame {}", g_trace_dump_at)
                          : std::string());
  return true;
}

void BeforeCall(uint8_t kind, const PPCContext& ctx, const uint8_t* base, bool nested,
                bool other_thread) {
  if (CallTrace* t = Trace().get()) {
    BeforeCall(*t, kind, ctx, base, nested, other_thread);
  }
}

void AfterCall(uint8_t kind, const PPCContext& ctx, const uint8_t* base) {
  if (CallTrace* t = Trace().get()) {
    AfterCall(*t, kind, ctx, base);
  }
}

void OnFrameEnd(uint32_t frame) {
  if (CallTrace* t = Trace().get()) {
    // Copied again at each frame end, so an option value changed during the run reaches the trace
    // at the next frame.
    t->settings = {g_trace_interval, g_trace_dump_frames, g_trace_dump_at};
    OnFrameEnd(*t, frame, &Log);
  }
}

}  // namespace trace

namespace observer {

bool Initialize(const Profile& profile, duv::system::IGraphicsSystem* graphics_system) {
  if (!g_verify) {
    return false;
  }
  // This check and the layout check come before the state is created, so a refusal leaves
  // Observer() untouched and no key registered.
  if (graphics_system == nullptr) {
    CoreLog().warn("[cindral] verify: needs the graphics system; off");
    return false;
  }
  if (!DeviceLayoutComplete(profile, "verify")) {
    return false;
  }
  auto& state = Observer();
  state = std::make_unique<ObserverState>();
  state->graphics_system = graphics_system;
  state->verifier.register_ranges = profile.register_ranges;
  duv::ui::RegisterBind(
      "bind_cindral_verify", "F10", "Cindral: verify the next frames' draws",
      [] {
        if (ObserverState* s = Observer().get()) s->verifier.request = true;
      },
      false);
  CoreLog().info(
      "[cindral] verify on: F10 (bind_cindral_verify) verifies {} frame(s){}", g_verify_frames,
      g_verify_at > 0 ? fmt::format(", automatically from frame {}", g_verify_at) : std::string());
  return true;
}

void OnDraw(const TrackedCall& call, const StateTracker& tracker) {
  ObserverState* s = Observer().get();
  if (s == nullptr) {
    return;
  }
  CallCapture c;
  c.kind = call.kind;
  c.draws = call.is_draw;
  c.command_start = call.packets_begin;
  c.command_end = call.packets_end;
  // Without packets these three fields keep the values of a new CallCapture. With them, a walk
  // that is not valid is passed on as not fully read, so a partial list can be told from a
  // complete one.
  if (call.packets != nullptr) {
    c.packets_not_fully_read = !call.packets->valid;
    c.indirect_buffers = call.packets->indirect_buffers;
    c.loaded_constant_words = call.packets->loaded_alu_constants.size();
  }
  c.registers = tracker.Registers();
  const StateTracker::Program* programs[2] = {tracker.vertex_program(), tracker.pixel_program()};
  for (int stage = 0; stage < 2; ++stage) {
    const StateTracker::Program* p = programs[stage];
    // Stage 0 is the vertex program and 1 the pixel program, as in `programs`. Hash 0 stands for
    // no program: none is set, or its microcode is empty.
    c.program_hashes[stage] = p != nullptr && !p->microcode.empty() ? p->hash : 0;
    c.program_inline[stage] = p != nullptr && p->immediate;
  }
  OnCall(s->verifier, c);
}

void OnFrameEnd(uint32_t frame) {
  if (ObserverState* s = Observer().get()) {
    // The argument list picks the verifier's overload, not this function again. The options are
    // read here at each frame end, and the switch is built afresh from the stored graphics system.
    OnFrameEnd(s->verifier, frame, {g_verify_frames, g_verify_at}, SwitchOf(s->graphics_system),
               &Log);
  }
}

void Shutdown() {
  // The state object itself stays in place, so a late GpuDraw or key press still finds a live
  // verifier.
  if (ObserverState* s = Observer().get()) {
    Shutdown(s->verifier, SwitchOf(s->graphics_system));
  }
}

}  // namespace observer

}  // namespace cindral
