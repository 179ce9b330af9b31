// The guest kernel's state and objects: reference-counted kernel objects in
// a handle table, events with host waitable handles, guest threads on host
// threads, the kernel modules with the title's launch data.
//
// [SECTION] XObject        counted kernel objects
// [SECTION] XEvent         events, with a pollable host handle
// [SECTION] XThread        guest threads on host threads
// [SECTION] KernelModule   modules and their loader data
// [SECTION] ObjectTable    handles
// [SECTION] KernelState    the title's kernel
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "duv/ppc_context.h"
#include "platform/waits.h"

namespace duv::memory {
class Memory;
}
namespace duv::kernel {
class AchievementManager;
class ContentManager;
}  // namespace duv::kernel
namespace duv::input {
class IInputSystem;
}
namespace duv::ui {
class ImGuiDrawer;
}

namespace duv::system {

class KernelState;
namespace util {
class ObjectTable;
}

// Kernel status codes used by the waits.
inline constexpr uint32_t kStatusWaitSuccess = 0x00000000;
inline constexpr uint32_t kStatusTimeout = 0x00000102;

//-----------------------------------------------------------------------------
// [SECTION] XObject
//-----------------------------------------------------------------------------

// A kernel object. Created with one reference held by its creator; Release
// of the last reference deletes it. Every function that hands out an object
// pointer hands out a reference the receiver releases.
class XObject {
 public:
  enum Type : uint32_t {
    kTypeUndefined = 0,
    kTypeThread = 1,
    kTypeEvent = 2,
    kTypeModule = 3,
  };

  uint32_t type() const { return type_; }
  KernelState* kernel_state() const { return kernel_state_; }
  // The handle in the kernel's object table; 0 until one is given.
  uint32_t handle() const { return handle_.load(); }

  void Retain() { references_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

 protected:
  XObject(KernelState* kernel_state, uint32_t type) : kernel_state_(kernel_state), type_(type) {}
  virtual ~XObject() = default;

 private:
  friend class util::ObjectTable;
  KernelState* kernel_state_;
  uint32_t type_;
  std::atomic<uint32_t> handle_{0};
  std::atomic<int32_t> references_{1};
};

//-----------------------------------------------------------------------------
// [SECTION] XEvent
//-----------------------------------------------------------------------------

class XEvent final : public XObject {
 public:
  // A manual-reset event stays signalled until reset; an auto-reset event
  // is taken by the one waiter it wakes.
  XEvent(KernelState* kernel_state, bool manual_reset, bool initially_signalled);

  void Set();
  void Reset();
  // Wakes the threads waiting now (one for an auto-reset event) and leaves
  // the event unsignalled.
  void Pulse();
  // kStatusWaitSuccess once signalled, kStatusTimeout when `timeout` passed
  // first; no timeout waits for ever.
  uint32_t Wait(std::optional<std::chrono::nanoseconds> timeout = std::nullopt);
  bool signalled() const;
  bool manual_reset() const { return manual_reset_; }

  // A host handle that is signalled while the event is, for host waits on
  // several objects at once (platform::WaitForAny). Waiting does not take the
  // signal of an auto-reset event; TakeSignal does (true when it was
  // signalled).
  platform::WaitHandle host_handle() const {
    return host_flag_ ? host_flag_->handle() : platform::kNoWaitHandle;
  }
  bool TakeSignal();

 private:
  ~XEvent() override;
  void SetSignalledLocked(bool on);

  const bool manual_reset_;
  std::unique_ptr<platform::WaitableFlag> host_flag_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
  uint64_t pulses_ = 0;        // manual reset: pulses so far
  uint32_t pulse_tokens_ = 0;  // auto reset: one waiter each
  uint32_t waiters_ = 0;
};

//-----------------------------------------------------------------------------
// [SECTION] XThread
//-----------------------------------------------------------------------------

// A guest thread: a host thread running one guest function with its own
// PPCContext and guest stack. Created suspended.
class XThread final : public XObject {
 public:
  static constexpr uint32_t kDefaultStackSize = 256 * 1024;

  // `argument` goes to r3; the stack is taken from the kernel's guest stack
  // area. Null when no stack is left.
  static XThread* Create(KernelState* kernel_state, GuestFunction entry, uint64_t argument,
                         std::string name, uint32_t stack_size = kDefaultStackSize);

  // Starts the thread on its first call; later calls do nothing.
  void Resume();
  // Waits for the thread to end: kStatusWaitSuccess, or kStatusTimeout when
  // `timeout` (100-ns units, negative = relative, as the guest passes it)
  // passed first. Null waits for ever. The wait reason, processor mode and
  // alertable flag are accepted for the guest's calls and not used.
  uint32_t Wait(uint32_t wait_reason, uint32_t processor_mode, bool alertable,
                const int64_t* timeout);

  PPCContext& context() { return *context_; }
  const std::string& name() const { return name_; }
  // The guest stack's lowest address; the stack is given back when the
  // thread ends.
  uint32_t stack_base() const { return stack_base_; }
  uint32_t stack_size() const { return stack_size_; }
  bool exited() const;
  // The low 32 bits of r3 when the guest function returned.
  uint32_t exit_code() const;

  // The guest thread running on the calling host thread, or null.
  static XThread* GetCurrentThread();

 private:
  XThread(KernelState* kernel_state, GuestFunction entry, std::string name);
  ~XThread() override;
  void Run();

  GuestFunction entry_;
  std::string name_;
  std::unique_ptr<PPCContext> context_;
  uint32_t stack_base_ = 0;
  uint32_t stack_size_ = 0;
  bool stack_owned_ = false;  // freed by the thread itself when it ends
  std::thread host_thread_;
  std::atomic<bool> started_{false};
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool exited_ = false;
  uint32_t exit_code_ = 0;
};

//-----------------------------------------------------------------------------
// [SECTION] KernelModule
//-----------------------------------------------------------------------------

// What the loader passed the title when it launched it.
struct LoaderData {
  std::string launch_path;
  uint32_t launch_flags = 0;
  std::vector<uint8_t> launch_data;
};

class KernelModule final : public XObject {
 public:
  KernelModule(KernelState* kernel_state, std::string name)
      : XObject(kernel_state, kTypeModule), name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  // The xam module's holds the title's launch data.
  LoaderData& loader_data() { return loader_data_; }

 private:
  ~KernelModule() override = default;
  std::string name_;
  LoaderData loader_data_;
};

//-----------------------------------------------------------------------------
// [SECTION] ObjectTable
//-----------------------------------------------------------------------------

namespace util {

// Handles of kernel objects. The table holds a reference for each handle.
class ObjectTable {
 public:
  static constexpr uint32_t kFirstHandle = 0xF8000004;
  static constexpr uint32_t kHandleStep = 4;

  ObjectTable() = default;
  ~ObjectTable();
  ObjectTable(const ObjectTable&) = delete;
  ObjectTable& operator=(const ObjectTable&) = delete;

  // Gives `object` a handle (its existing one when it has one).
  uint32_t AddHandle(XObject* object);
  // Drops the handle and the table's reference. False for an unknown handle.
  bool RemoveHandle(uint32_t handle);
  // A new reference to the object of `handle`, or null. `already_locked`:
  // the caller holds the table's lock (lock()).
  XObject* LookupObject(uint32_t handle, bool already_locked = false);

  std::recursive_mutex& lock() { return mutex_; }

 private:
  std::recursive_mutex mutex_;
  std::map<uint32_t, XObject*> objects_;
  uint32_t next_handle_ = kFirstHandle;
};

}  // namespace util

//-----------------------------------------------------------------------------
// [SECTION] KernelState
//-----------------------------------------------------------------------------

class KernelState {
 public:
  // Guest stacks come from this guest range, below the hardware registers.
  static constexpr uint32_t kStackAreaBegin = 0x70000000;
  static constexpr uint32_t kStackAreaEnd = 0x7F000000;

  // Becomes the process's kernel_state() until destroyed. Creates the
  // kernel modules "xboxkrnl.exe" and "xam.xex".
  explicit KernelState(memory::Memory* memory);
  ~KernelState();
  KernelState(const KernelState&) = delete;
  KernelState& operator=(const KernelState&) = delete;

  memory::Memory* memory() const { return memory_; }

  uint32_t title_id() const { return title_id_.load(); }
  void set_title_id(uint32_t title_id) { title_id_ = title_id; }
  // Marks the title terminated; the game program then ends the process
  // (guest threads cannot be stopped from outside).
  void TerminateTitle();
  bool title_terminated() const { return terminated_.load(); }

  // A new reference to the kernel module of `name` ("xam.xex"), or null.
  KernelModule* GetKernelModule(std::string_view name);

  util::ObjectTable* object_table() { return &object_table_; }

  // The managers of the runtime's services; owned by the runtime.
  kernel::AchievementManager* achievement_manager() const { return achievement_manager_; }
  void set_achievement_manager(kernel::AchievementManager* manager) {
    achievement_manager_ = manager;
  }
  kernel::ContentManager* content_manager() const { return content_manager_; }
  void set_content_manager(kernel::ContentManager* manager) { content_manager_ = manager; }
  // The runtime's input system; null when it has none.
  input::IInputSystem* input_system() const { return input_system_; }
  void set_input_system(input::IInputSystem* input_system) { input_system_ = input_system; }
  // The runtime's dialog drawer; null while the runtime has none. A renderer
  // of the program's own draws the dialogs through it.
  ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_.load(); }
  void set_imgui_drawer(ui::ImGuiDrawer* drawer) { imgui_drawer_ = drawer; }

  // A guest stack of `size` bytes (rounded up to 64 KiB); 0 when the area
  // is used up. The stack's pages are zeroed.
  uint32_t AllocateStack(uint32_t size);
  void FreeStack(uint32_t base);

 private:
  memory::Memory* memory_;
  std::atomic<uint32_t> title_id_{0};
  std::atomic<bool> terminated_{false};
  kernel::AchievementManager* achievement_manager_ = nullptr;
  kernel::ContentManager* content_manager_ = nullptr;
  input::IInputSystem* input_system_ = nullptr;
  std::atomic<ui::ImGuiDrawer*> imgui_drawer_{nullptr};  // read on the renderer's thread
  std::mutex stacks_mutex_;
  std::map<uint32_t, uint32_t> free_stacks_;  // base -> size
  std::map<uint32_t, uint32_t> used_stacks_;
  uint32_t next_stack_ = kStackAreaBegin;
  std::vector<KernelModule*> modules_;
  // Last, so it goes first: the objects it releases (threads giving their
  // stacks back) still find the rest of the kernel state.
  util::ObjectTable object_table_;
};

// The running kernel, or null before the runtime has made one.
KernelState* kernel_state();

}  // namespace duv::system
