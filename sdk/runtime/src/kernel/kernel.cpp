/*
 * Implements the guest kernel's objects on host threads and locks: events, threads, the handle
 * table and the kernel state that ties them together. Objects are reference counted, and the
 * handle table, the module list and a running thread each hold references of their own. A thread
 * is made by Create, which takes a stack from the kernel state, and begins to run at Resume; Run
 * calls the guest function, gives the stack back and then signals the end to those in Wait. The
 * kernel state registers itself as the current one when constructed.
 */
#include "duv/kernel.h"

#include <cstring>

#include "duv/memory.h"
#include "duv/thread.h"

namespace duv::system {
namespace {

std::atomic<KernelState*> current_kernel{nullptr};
// Set by Run for its own host thread, so it is null on threads that were not started by XThread.
thread_local XThread* current_thread = nullptr;

// Guest stacks start the thread one frame below the top, with a zero back
// chain, as the guest's ABI expects of a thread's first frame.
constexpr uint32_t kFirstFrameSize = 0x50;
constexpr uint32_t kStackGranularity = 0x10000;

}  // namespace

KernelState* kernel_state() {
  return current_kernel.load();
}

//-----------------------------------------------------------------------------
// XObject

void XObject::Release() {
  // Acquire and release order makes the other holders' writes visible to the thread that deletes
  // the object.
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

//-----------------------------------------------------------------------------
// XEvent

XEvent::XEvent(KernelState* kernel_state, bool manual_reset, bool initially_signalled)
    : XObject(kernel_state, kTypeEvent),
      manual_reset_(manual_reset),
      host_flag_(platform::WaitableFlag::Create()) {
  // No lock is needed yet, because no other thread can have the object.
  if (initially_signalled) SetSignalledLocked(true);
}

XEvent::~XEvent() = default;

// The host flag mirrors the state: on while signalled.
void XEvent::SetSignalledLocked(bool on) {
  // The host flag is switched only on a real change of state.
  if (on == signalled_) return;
  signalled_ = on;
  if (host_flag_) host_flag_->Turn(on);
}

void XEvent::Set() {
  std::lock_guard lock(mutex_);
  SetSignalledLocked(true);
  if (manual_reset_) {
    changed_.notify_all();
  } else {
    // One waiter is enough here: it turns the signal off again as it leaves. With nobody waiting,
    // the signal stays on for a later Wait.
    changed_.notify_one();
  }
}

void XEvent::Reset() {
  std::lock_guard lock(mutex_);
  SetSignalledLocked(false);
}

// Lets present waiters through and leaves the event off. As signalled_ is off again before they
// wake, they learn of the pulse from a counter: pulses_ for manual reset, pulse_tokens_ for auto
// reset.
void XEvent::Pulse() {
  std::lock_guard lock(mutex_);
  SetSignalledLocked(false);
  if (manual_reset_) {
    ++pulses_;
    changed_.notify_all();
  } else if (waiters_ > pulse_tokens_) {
    // Added only while waiters outnumber the tokens already out, so a pulse with nobody waiting is
    // lost. With two waiters and one token out this makes two, and a further pulse before they
    // wake adds none.
    ++pulse_tokens_;
    changed_.notify_all();
  }
}

uint32_t XEvent::Wait(std::optional<std::chrono::nanoseconds> timeout) {
  std::unique_lock lock(mutex_);
  // Taken on entry, so that earlier pulses do not end this wait.
  const uint64_t pulses = pulses_;
  auto ready = [&] { return signalled_ || pulses_ != pulses || pulse_tokens_ > 0; };
  ++waiters_;
  bool woken;
  if (timeout) {
    // Returns the state of ready at the end, so a signal that arrives just as the time runs out
    // still counts. A zero timeout is a plain test.
    woken = changed_.wait_for(lock, *timeout, ready);
  } else {
    changed_.wait(lock, ready);
    woken = true;
  }
  --waiters_;
  if (!woken) return kStatusTimeout;
  // Consumed under the same lock that saw it, so one signal or token lets one waiter through.
  if (!manual_reset_) {
    if (signalled_) {
      SetSignalledLocked(false);
    } else if (pulse_tokens_ > 0) {
      --pulse_tokens_;
    }
  }
  return kStatusWaitSuccess;
}

bool XEvent::signalled() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

// Takes the signal without waiting. It looks at signalled_ alone, so a pulse does not satisfy it.
bool XEvent::TakeSignal() {
  std::lock_guard lock(mutex_);
  if (!signalled_) return false;
  if (!manual_reset_) SetSignalledLocked(false);
  return true;
}

//-----------------------------------------------------------------------------
// XThread

XThread::XThread(KernelState* kernel_state, GuestFunction entry, std::string name)
    : XObject(kernel_state, kTypeThread),
      entry_(entry),
      name_(std::move(name)),
      context_(std::make_unique<PPCContext>()) {
  // Registers that Create does not set start as zero.
  std::memset(context_.get(), 0, sizeof(PPCContext));
}

// Returns a thread that does not run until Resume, or null when an argument is missing or no stack
// can be had. A size of 0 fails too, in AllocateStack.
XThread* XThread::Create(KernelState* kernel_state, GuestFunction entry, uint64_t argument,
                         std::string name, uint32_t stack_size) {
  if (!kernel_state || !entry || !kernel_state->memory()) return nullptr;
  uint32_t stack = kernel_state->AllocateStack(stack_size);
  if (!stack) return nullptr;
  auto* thread = new XThread(kernel_state, entry, std::move(name));
  thread->stack_base_ = stack;
  thread->stack_owned_ = true;
  // The same rounding as in AllocateStack, so that the top of the stack is right: 0x4001 becomes
  // 0x10000, and r1 starts at the base plus 0xFFB0.
  thread->stack_size_ = (stack_size + kStackGranularity - 1) & ~(kStackGranularity - 1);
  PPCContext& ctx = *thread->context_;
  ctx.r1 = thread->stack_base_ + thread->stack_size_ - kFirstFrameSize;
  ctx.r3 = argument;
  ctx.msr = 0x8000;  // external interrupts enabled, outside any critical region
  return thread;
}

XThread::~XThread() {
  if (host_thread_.joinable()) {
    // The last reference can be the one that Run drops on the thread itself, and a thread cannot
    // join itself.
    if (host_thread_.get_id() == std::this_thread::get_id()) {
      host_thread_.detach();
    } else {
      host_thread_.join();
    }
  }
  // A thread that never ran still holds its stack.
  if (stack_owned_) kernel_state()->FreeStack(stack_base_);
}

void XThread::Resume() {
  // Only the first call starts the thread; later ones do nothing.
  if (started_.exchange(true)) return;
  // Must come before the start, or a short thread could drop its reference before it was taken.
  Retain();  // the running thread's own reference, dropped when it ends
  host_thread_ = std::thread([this] { Run(); });
}

void XThread::Run() {
  current_thread = this;
  thread::SetCurrentThreadName(name_);
  entry_(*context_, kernel_state()->memory()->virtual_membase());
  // Nothing of the kernel is touched once the end is signalled: a waiter may
  // destroy the kernel state as soon as it sees the thread end.
  kernel_state()->FreeStack(stack_base_);
  // Keeps the destructor from freeing the stack a second time.
  stack_owned_ = false;
  {
    std::lock_guard lock(mutex_);
    exited_ = true;
    // The exit code is the low 32 bits of r3, the register that also carried the argument in.
    exit_code_ = static_cast<uint32_t>(context_->r3);
  }
  ended_.notify_all();
  current_thread = nullptr;
  // May delete this object, so nothing may use a member after it.
  Release();
}

uint32_t XThread::Wait(uint32_t /*wait_reason*/, uint32_t /*processor_mode*/, bool /*alertable*/,
                       const int64_t* timeout) {
  std::unique_lock lock(mutex_);
  if (!timeout) {
    ended_.wait(lock, [&] { return exited_; });
    return kStatusWaitSuccess;
  }
  // The guest's 100-ns units; a positive time is absolute and, with no
  // guest clock epoch here, taken as "already passed" unless the thread ended.
  if (*timeout >= 0) return exited_ ? kStatusWaitSuccess : kStatusTimeout;
  // Negative times are relative: -10000 units become 1,000,000 ns, or 1 ms.
  auto wait = std::chrono::nanoseconds(-*timeout * 100);
  return ended_.wait_for(lock, wait, [&] { return exited_; }) ? kStatusWaitSuccess : kStatusTimeout;
}

bool XThread::exited() const {
  std::lock_guard lock(mutex_);
  return exited_;
}

uint32_t XThread::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

XThread* XThread::GetCurrentThread() {
  return current_thread;
}

//-----------------------------------------------------------------------------
// ObjectTable

namespace util {

ObjectTable::~ObjectTable() {
  for (auto& [handle, object] : objects_)
    object->Release();
}

// Gives the object a handle and holds one reference for it. An object that already has a handle
// gets the same one back without a further reference, so one RemoveHandle undoes any number of
// adds. Null gives 0.
uint32_t ObjectTable::AddHandle(XObject* object) {
  if (!object) return 0;
  std::lock_guard lock(mutex_);
  if (uint32_t existing = object->handle_.load()) return existing;
  uint32_t handle = next_handle_;
  next_handle_ += kHandleStep;
  object->Retain();
  object->handle_ = handle;
  objects_[handle] = object;
  return handle;
}

bool ObjectTable::RemoveHandle(uint32_t handle) {
  XObject* object = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end()) return false;
    object = it->second;
    object->handle_ = 0;
    objects_.erase(it);
  }
  // Done after the lock is dropped, because it may delete the object, and its destructor should
  // not run with the table locked.
  object->Release();
  return true;
}

// The caller gets a reference of its own and must release it. With already_locked set, the caller
// must already hold mutex_.
XObject* ObjectTable::LookupObject(uint32_t handle, bool already_locked) {
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!already_locked) lock.lock();
  auto it = objects_.find(handle);
  if (it == objects_.end()) return nullptr;
  // Taken while the table is locked, so that a RemoveHandle on another thread cannot free the
  // object first.
  it->second->Retain();
  return it->second;
}

}  // namespace util

//-----------------------------------------------------------------------------
// KernelState

KernelState::KernelState(memory::Memory* memory) : memory_(memory) {
  for (const char* name : {"xboxkrnl.exe", "xam.xex"}) {
    auto* module = new KernelModule(this, name);
    object_table_.AddHandle(module);
    modules_.push_back(module);
  }
  // Published last, once the modules are in place.
  current_kernel.store(this);
}

KernelState::~KernelState() {
  // A failed exchange overwrites its expected value, hence the copy. The pointer is cleared only
  // if it still names this state.
  KernelState* self = this;
  current_kernel.compare_exchange_strong(self, nullptr);
  for (KernelModule* module : modules_)
    module->Release();
}

void KernelState::TerminateTitle() {
  // Only sets a flag; no thread is stopped here.
  terminated_ = true;
}

KernelModule* KernelState::GetKernelModule(std::string_view name) {
  for (KernelModule* module : modules_) {
    if (module->name() == name) {
      // The caller must release the module. Names are compared exactly, including case.
      module->Retain();
      return module;
    }
  }
  return nullptr;
}

uint32_t KernelState::AllocateStack(uint32_t size) {
  // Checked before the rounding, so that a huge size cannot wrap around to a small one.
  if (!memory_ || size == 0 || size > kStackAreaEnd - kStackAreaBegin) return 0;
  size = (size + kStackGranularity - 1) & ~(kStackGranularity - 1);
  uint32_t base = 0;
  {
    std::lock_guard lock(stacks_mutex_);
    for (auto it = free_stacks_.begin(); it != free_stacks_.end(); ++it) {
      // Freed stacks are reused only at exactly the same rounded size; they are neither split nor
      // merged.
      if (it->second == size) {
        base = it->first;
        free_stacks_.erase(it);
        break;
      }
    }
    if (!base) {
      // Written as a subtraction so that the sum cannot overflow. Returning 0 means the area is
      // used up.
      if (kStackAreaEnd - next_stack_ < size) return 0;
      base = next_stack_;
      next_stack_ += size;
    }
    used_stacks_[base] = size;
  }
  // Clears reused stacks too, which gives the first frame its zero back chain. The block is
  // already listed as used, so the lock is not needed.
  std::memset(memory_->TranslateVirtual(base), 0, size);
  return base;
}

void KernelState::FreeStack(uint32_t base) {
  std::lock_guard lock(stacks_mutex_);
  auto it = used_stacks_.find(base);
  // An unknown base, or one already freed, is ignored.
  if (it == used_stacks_.end()) return;
  free_stacks_[base] = it->second;
  used_stacks_.erase(it);
}

}  // namespace duv::system
