/*
 * Runs the guest's GPU command stream on a thread of its own: packets are read from a ring in
 * guest memory and turned into register writes, memory writes and callbacks, while draws are only
 * reported to an observer. A write to the write pointer register publishes packets, Run takes them
 * as a batch, Execute splits it, and the read pointer moves once the batch is done. ring_mutex_
 * guards the ring's pointers and the run state, registers_mutex_ the registers and the gamma ramp,
 * and callbacks run with neither held. The ring must be initialised before a write pointer counts.
 */
#include "command_processor.h"

#include <spdlog/logger.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "duv/graphics/shader.h"
#include "duv/string_buffer.h"
#include "platform/byte_order.h"
#include "platform/threads.h"

namespace duv::gpu {
namespace {

using namespace system::reg;
namespace pm4 = system::pm4;

// Keeps the low 29 bits, an offset into 512 MB, so different address ranges reach the same memory:
// 0xA0001000 becomes 0x1000.
constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;

// Register bases of the constant types of SET_CONSTANT and LOAD_ALU_CONSTANT.
uint32_t ConstantBase(uint32_t type) {
  // Type 1 with offset 0x10 gives register 0x4810. An unlisted type has base 0, so the offset
  // alone is the register number.
  constexpr uint32_t kBases[] = {0x4000, 0x4800, 0x4900, 0x4908, 0x2000};
  return type < std::size(kBases) ? kBases[type] : 0;
}

// Callers pass the whole wait word, as only its low three bits count here: 0x13 compares for
// equality, and its bit 0x10 is read elsewhere. The comparison is unsigned.
bool Compare(uint32_t function, uint32_t value, uint32_t reference) {
  switch (function & 7) {
    case 0:
      return false;
    case 1:
      return value < reference;
    case 2:
      return value <= reference;
    case 3:
      return value == reference;
    case 4:
      return value != reference;
    case 5:
      return value >= reference;
    case 6:
      return value > reference;
    default:
      return true;
  }
}

void DefaultGammaRamp(system::GammaRampReport& ramp) {
  for (uint32_t i = 0; i < 256; ++i) {
    // Scales 8 bits to 10 and rounds to nearest, with 127 as half the divisor: 128 gives 514 and
    // 255 gives exactly 1023.
    uint32_t v = (i * 1023 + 127) / 255;
    ramp.table[i] = (v << 20) | (v << 10) | v;
  }
  for (uint32_t k = 0; k < 128; ++k) {
    // A straight line as well: the low half plus the high half is where the next entry starts.
    // Entry 3 holds 1536 and 512, and entry 4 starts at 2048.
    for (uint32_t c = 0; c < 3; ++c)
      ramp.piecewise_linear[k][c] = (512u << 16) | (k * 512);
  }
  ramp.version = 0;
}

}  // namespace

// Both register arrays start zeroed and the gamma ramp as a straight line. No thread runs until
// Start.
CommandProcessor::CommandProcessor(const system::GraphicsServices& services, Callbacks& callbacks,
                                   std::function<void(const SwapEvent&)> on_swap)
    : services_(services),
      callbacks_(callbacks),
      on_swap_(std::move(on_swap)),
      registers_(new uint32_t[kRegisterCount]()),
      observed_registers_(new uint32_t[kRegisterCount]()) {
  DefaultGammaRamp(gamma_);
}

// The thread uses the members, so it has to end before they are destroyed.
CommandProcessor::~CommandProcessor() {
  Stop();
}

void CommandProcessor::Start() {
  std::lock_guard lock(ring_mutex_);
  // Makes a second Start harmless. After Stop the thread is no longer joinable and can be started
  // again, and the ring keeps its pointers.
  if (thread_.joinable()) return;
  stop_ = false;
  stopping_ = false;
  thread_ = std::thread([this] {
    platform::SetCurrentThreadName("GPU commands");
    Run();
  });
}

// stop_ is for the waits, which test it under ring_mutex_. stopping_ is read without that lock,
// between packets and inside WaitFor.
void CommandProcessor::Stop() {
  {
    std::lock_guard lock(ring_mutex_);
    stop_ = true;
    stopping_ = true;
  }
  ring_changed_.notify_all();
  // Joined without the lock, which the thread needs in order to leave its wait. A callback must
  // not call Stop, as the thread would then join itself.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(ring_mutex_);
  busy_ = false;
  idle_.notify_all();
}

void CommandProcessor::InitializeRingBuffer(uint32_t physical_address, uint32_t size_log2) {
  std::lock_guard lock(ring_mutex_);
  // The size counts 32-bit words: 12 gives 4096 words and a mask of 0xFFF. The clamp keeps the
  // ring between 4 words and 4M words.
  size_log2 = std::clamp<uint32_t>(size_log2, 2, 22);
  ring_physical_ = physical_address & kPhysicalMask & ~3u;
  ring_mask_ = (1u << size_log2) - 1;
  read_ = write_ = scan_ = 0;
  ring_ready_ = true;
}

void CommandProcessor::EnableReadPointerWriteBack(uint32_t physical_address) {
  std::lock_guard lock(ring_mutex_);
  read_write_back_ = physical_address & kPhysicalMask & ~3u;
  read_write_back_on_ = true;
}

// The two ring pointers live outside the register array, under their own lock, so they are
// answered from there.
uint32_t CommandProcessor::ReadRegister(uint32_t number) {
  if (number == kCpRbRptr) {
    std::lock_guard lock(ring_mutex_);
    return read_;
  }
  if (number == kCpRbWptr) {
    std::lock_guard lock(ring_mutex_);
    return write_;
  }
  return GetRegister(number);
}

// Writes to the ring's own registers act on the ring and are not kept in the register array.
void CommandProcessor::WriteRegister(uint32_t number, uint32_t value) {
  switch (number) {
    case kCpRbBase: {
      std::lock_guard lock(ring_mutex_);
      ring_physical_ = value & kPhysicalMask & ~3u;
      break;
    }
    case kCpRbRptrAddr:
      EnableReadPointerWriteBack(value);
      break;
    case kCpRbWptr: {
      {
        std::lock_guard lock(ring_mutex_);
        // The break leaves the whole switch, so a write pointer that comes before the ring is set
        // up is dropped and wakes nobody.
        if (!ring_ready_) break;
        // Equal pointers mean an empty ring, so a ring of 4096 words can have at most 4095
        // published.
        write_ = value & ring_mask_;
        // Counted under the same lock that publishes the pointer, so the swaps found are counted
        // before the thread can execute them.
        CountIssuedSwaps();
      }
      ring_changed_.notify_all();
      break;
    }
    default:
      SetRegister(number, value);
      break;
  }
}

void CommandProcessor::WaitUntilIdle() {
  std::unique_lock lock(ring_mutex_);
  // read_ moves only after a batch, and busy_ covers the time in between. Called from a callback
  // this would wait for its own batch, so callbacks must not use it.
  idle_.wait(lock, [&] { return stop_ || !ring_ready_ || (!busy_ && read_ == write_); });
}

void CommandProcessor::SwapCounts(uint64_t& issued, uint64_t& executed) {
  // Executed first: a swap is issued before it executes, so the pair never
  // shows more executed than issued.
  executed = executed_swaps_.load();
  std::lock_guard lock(ring_mutex_);
  issued = issued_swaps_;
}

void CommandProcessor::ReadGammaRamp(system::GammaRampReport& out) {
  // The lock keeps the table and its version from the same moment.
  std::lock_guard lock(registers_mutex_);
  out = gamma_;
}

// Walks the headers the new write pointer published (ring_mutex_ held). The
// ring is guest memory the guest wrote before it moved the write pointer.
void CommandProcessor::CountIssuedSwaps() {
  const uint8_t* physical = services_.physical_membase;
  while (scan_ != write_) {
    // The masked difference also holds across the wrap: with mask 0xFFF, 4090 to 6 is 12 words.
    uint32_t available = (write_ - scan_) & ring_mask_;
    uint32_t header = platform::LoadSharedBE<uint32_t>(physical + ring_physical_ + (scan_ << 2));
    uint32_t size = 1;
    // The sizes must agree with those in Execute, or the walk would take data words for headers. A
    // count field of 2 means three data words, four with the header.
    switch (header >> 30) {
      case 0:
        size = header ? 2 + ((header >> 16) & 0x3FFF) : 1;
        break;
      case 1:
        size = 3;
        break;
      case 2:
        size = 1;
        break;
      case 3:
        size = 2 + ((header >> 16) & 0x3FFF);
        break;
    }
    // scan_ stays on the header, so the walk resumes there when the write pointer moves again.
    if (size > available) return;  // the rest of the packet is not published yet
    if ((header >> 30) == 3 && ((header >> 8) & 0x7F) == pm4::kSwap) ++issued_swaps_;
    scan_ = (scan_ + size) & ring_mask_;
  }
}

// Takes what is published under the lock, executes it without the lock so that guest threads can
// go on publishing, then moves the read pointer.
void CommandProcessor::Run() {
  for (;;) {
    uint32_t read;
    uint32_t write;
    Stream stream{};
    {
      std::unique_lock lock(ring_mutex_);
      busy_ = false;
      idle_.notify_all();
      ring_changed_.wait(lock, [&] { return stop_ || (ring_ready_ && read_ != write_); });
      if (stop_) return;
      busy_ = true;
      read = read_;
      write = write_;
      // The length is fixed here. Packets published during execution belong to the next round.
      stream = {ring_physical_, ring_mask_, read, (write - read) & ring_mask_};
    }
    uint32_t consumed = Execute(stream, 0);
    uint32_t write_back = 0;
    bool write_back_on;
    {
      std::lock_guard lock(ring_mutex_);
      read_ = (read + consumed) & ring_mask_;
      write_back = read_write_back_;
      write_back_on = read_write_back_on_;
    }
    // The guest reads its progress from this word, so it is stored only after the batch has been
    // executed.
    if (write_back_on) StorePhysical(write_back, (read + consumed) & stream.mask);
    if (consumed < stream.remaining) {
      // A packet runs past the write pointer: wait for the rest of it.
      std::unique_lock lock(ring_mutex_);
      // Compares with the pointer the batch was taken with, so a move made during execution ends
      // the wait at once. Without this wait the loop would spin, as read_ and write_ still differ.
      ring_changed_.wait(lock, [&] { return stop_ || write_ != write; });
    }
  }
}

// Positions count words and wrap at the ring's end: with mask 0xFFF, the word after position 4095
// is word 0. A packet may therefore lie in two pieces.
uint32_t CommandProcessor::WordAddress(const Stream& s, uint32_t k) const {
  return s.physical + (((s.position + k) & s.mask) << 2);
}

uint32_t CommandProcessor::Word(const Stream& s, uint32_t k) const {
  return LoadPhysical(WordAddress(s, k));
}

uint32_t CommandProcessor::LoadPhysical(uint32_t physical) const {
  return platform::LoadSharedBE<uint32_t>(services_.physical_membase + (physical & kPhysicalMask));
}

// The address is rounded down to a whole word and the value stored in big-endian order.
void CommandProcessor::StorePhysical(uint32_t physical, uint32_t value) {
  // Guest memory the guest's threads use at the same time (a polled read
  // pointer, a query's result).
  platform::StoreSharedBE<uint32_t>(services_.physical_membase + (physical & kPhysicalMask & ~3u),
                                    value);
}

// Returns how many words were used, counting whole packets only. The stream is a copy, so the
// caller's position does not move.
uint32_t CommandProcessor::Execute(Stream s, int depth) {
  uint32_t consumed = 0;
  // Tested before each packet, so Stop does not have to wait for a long batch.
  while (s.remaining > 0 && !stopping_) {
    uint32_t header = Word(s, 0);
    uint32_t size;
    switch (header >> 30) {
      case 0: {
        // A zero word is one word of padding, as the renderer's packet walk
        // reads it.
        if (header == 0) {
          size = 1;
          break;
        }
        uint32_t count = ((header >> 16) & 0x3FFF) + 1;
        size = 1 + count;
        // Leaves before any of the packet's registers are set, so it can run in full once the rest
        // has arrived.
        if (size > s.remaining) return consumed;
        uint32_t first = header & 0x7FFF;
        // With this bit all words go to one register, which suits ports such as the gamma data
        // that advance an index themselves. Otherwise three words from 0x2000 on set 0x2000 to
        // 0x2002.
        bool one_register = header & 0x8000;
        for (uint32_t i = 0; i < count; ++i)
          SetRegister(one_register ? first : first + i, Word(s, 1 + i));
        break;
      }
      case 1: {
        size = 3;
        if (size > s.remaining) return consumed;
        // Two register numbers of 11 bits share the header, each with one data word.
        SetRegister(header & 0x7FF, Word(s, 1));
        SetRegister((header >> 11) & 0x7FF, Word(s, 2));
        break;
      }
      case 2:
        size = 1;
        break;
      default: {
        uint32_t count = ((header >> 16) & 0x3FFF) + 1;
        size = 1 + count;
        if (size > s.remaining) return consumed;
        ExecuteType3(s, header, count, depth);
        break;
      }
    }
    s.position = (s.position + size) & s.mask;
    s.remaining -= size;
    consumed += size;
  }
  return consumed;
}

// `count` is the number of data words and data(0) the first after the header. A packet too short
// for its opcode is mostly passed over, and Execute skips it by its stated size.
void CommandProcessor::ExecuteType3(const Stream& s, uint32_t header, uint32_t count, int depth) {
  const uint32_t opcode = (header >> 8) & 0x7F;
  auto data = [&](uint32_t k) { return Word(s, 1 + k); };
  switch (opcode) {
    case pm4::kIndirectBuffer: {
      // Bounds the recursion, for instance when a buffer calls itself. A buffer nested too deeply
      // is skipped.
      if (count < 2 || depth >= kMaxIndirectDepth) break;
      // A mask of all ones makes the buffer linear instead of a ring. Its length is limited to 20
      // bits of words.
      Stream buffer{data(0) & kPhysicalMask & ~3u, 0xFFFFFFFFu, 0, data(1) & 0xFFFFF};
      Execute(buffer, depth + 1);
      break;
    }
    case pm4::kWaitRegMem: {
      if (count < 4) break;
      // The result needs no check: it is false only while stopping, and Execute then ends by
      // itself.
      WaitFor(data(0), data(1), data(2), data(3));
      break;
    }
    case pm4::kCondWrite:
    case pm4::kRegRmw:
    case pm4::kMemWrite:
      ExecuteMemoryWrite(opcode, s, count);
      break;
    case pm4::kEventWrite:
    case pm4::kEventWriteShd:
    case pm4::kEventWriteExt:
    case pm4::kEventWriteZpd:
      ExecuteEventWrite(opcode, s, count);
      break;
    case pm4::kDrawIndx:
    case pm4::kDrawIndx2: {
      // kDrawIndx has one more word in front of the initiator.
      uint32_t initiator_word = opcode == pm4::kDrawIndx ? 1 : 0;
      if (initiator_word < count) {
        uint32_t initiator = data(initiator_word);
        SetRegister(kVgtDrawInitiator, initiator);
        // Base and size follow only when both bits are clear, and they are read only when the
        // packet holds both.
        if (initiator_word + 2 < count && !(initiator & 0xC0)) {
          SetRegister(kVgtDmaBase, data(initiator_word + 1));
          SetRegister(kVgtDmaSize, data(initiator_word + 2));
        }
      }
      // Comes after the register writes, so the observer sees the values of this draw. The address
      // is that of the packet's header.
      ObserveDraw(s.physical + ((s.position & s.mask) << 2));
      break;
    }
    case pm4::kImLoad:
    case pm4::kImLoadImmediate:
      ExecuteMicrocodeLoad(opcode, s, count);
      break;
    case pm4::kSetConstant:
    case pm4::kSetConstant2:
    case pm4::kSetShaderConstants:
    case pm4::kLoadAluConstant:
      ExecuteConstantLoad(opcode, s, count);
      break;
    case pm4::kSwap:
      ExecuteSwap(s, count);
      break;
    default:
      break;  // NOP, ME_INIT, WAIT_FOR_IDLE and the rest change nothing here
  }
}

void CommandProcessor::ExecuteMemoryWrite(uint32_t opcode, const Stream& s, uint32_t count) {
  auto data = [&](uint32_t k) { return Word(s, 1 + k); };
  switch (opcode) {
    case pm4::kCondWrite: {
      if (count < 6) break;
      uint32_t wait_info = data(0);
      // Bit 0x10 picks memory over a register as the source, and bit 0x100 below does the same for
      // the destination.
      uint32_t value = (wait_info & 0x10) ? LoadPhysical(data(1)) : GetRegister(data(1) & 0x7FFF);
      if (!Compare(wait_info, value & data(3), data(2))) break;
      if (wait_info & 0x100) {
        // The gate is passed before the store, since the guest may act as soon as it sees the new
        // value.
        PassSignalGate();
        StorePhysical(data(4), data(5));
      } else {
        SetRegister(data(4) & 0x7FFF, data(5));
      }
      break;
    }
    case pm4::kRegRmw: {
      if (count < 3) break;
      // Held over the read and the write, so no register write from another thread falls in
      // between.
      std::lock_guard lock(registers_mutex_);
      uint32_t number = data(0) & 0x7FFF;
      if (number < kRegisterCount) {
        // 0xFF with the operands 0xF0 and 0x05 becomes 0xF5.
        SetRegisterLocked(number, (registers_[number] & data(1)) | data(2));
      }
      break;
    }
    case pm4::kMemWrite: {
      uint32_t address = data(0);
      // Passed once for the whole packet. A count of 3 then stores two words, at the address and 4
      // bytes after it.
      PassSignalGate();
      for (uint32_t i = 1; i < count; ++i)
        StorePhysical(address + 4 * (i - 1), data(i));
      break;
    }
    default:
      break;
  }
}

void CommandProcessor::ExecuteEventWrite(uint32_t opcode, const Stream& s, uint32_t count) {
  auto data = [&](uint32_t k) { return Word(s, 1 + k); };
  switch (opcode) {
    case pm4::kEventWrite:
      SetRegister(kVgtEventInitiator, data(0) & 0x3F);
      break;
    case pm4::kEventWriteShd: {
      if (count < 3) break;
      SetRegister(kVgtEventInitiator, data(0) & 0x3F);
      PassSignalGate();
      StorePhysical(data(1), data(2));
      break;
    }
    case pm4::kEventWriteExt: {
      if (count < 2) break;
      SetRegister(kVgtEventInitiator, data(0) & 0x3F);
      PassSignalGate();
      // Screen extents, six 16-bit values: the whole 8192-pixel space.
      constexpr uint16_t kExtents[6] = {0, 8192, 0, 8192, 0, 1};
      uint32_t address = data(1);
      for (int i = 0; i < 3; ++i) {
        // The first value of each pair goes to the high half, so the big-endian store puts all six
        // in memory in array order.
        StorePhysical(address + 4 * i, (uint32_t{kExtents[2 * i]} << 16) | kExtents[2 * i + 1]);
      }
      break;
    }
    case pm4::kEventWriteZpd: {
      SetRegister(kVgtEventInitiator, data(0) & 0x3F);
      uint32_t address = GetRegister(kRbSampleCountAddr);
      // Kept unless a callback is set and returns true.
      uint64_t samples = kFakeSampleCount;
      auto source = callbacks_.Take(callbacks_.sample_count_source);
      if (source.callback) {
        uint64_t answered = 0;
        if (source.callback(source.context, address, &answered)) samples = answered;
      }
      PassSignalGate();
      // Limits the count instead of cutting it off: 0x100000000 would otherwise be stored as 0.
      StorePhysical(address, static_cast<uint32_t>(std::min<uint64_t>(samples, 0xFFFFFFFFu)));
      break;
    }
    default:
      break;
  }
}

void CommandProcessor::ExecuteMicrocodeLoad(uint32_t opcode, const Stream& s, uint32_t count) {
  auto data = [&](uint32_t k) { return Word(s, 1 + k); };
  switch (opcode) {
    case pm4::kImLoad: {
      if (count < 2) break;
      // The low two bits of this word are the shader type, passed on below, and not part of the
      // address.
      uint32_t address = data(0) & kPhysicalMask & ~3u;
      uint32_t words = data(1) & 0xFFFF;
      std::vector<uint32_t> microcode(words);
      if (words) {
        // The copy ends at the top of physical memory. For 16 words at 0x1FFFFFF0 it takes 16
        // bytes, and the other words stay zero.
        std::memcpy(microcode.data(), services_.physical_membase + address,
                    std::min<size_t>(size_t{words} * 4, 0x20000000u - address));
      }
      LoadMicrocode(data(0) & 3, microcode);
      break;
    }
    case pm4::kImLoadImmediate: {
      if (count < 2) break;
      // Never more words than the packet carries after its first two, whatever length it states.
      uint32_t words = std::min(data(1) & 0xFFFF, count - 2);
      std::vector<uint32_t> microcode(words);
      for (uint32_t i = 0; i < words; ++i) {
        // Keep the guest's byte order: the hash covers the guest bytes.
        std::memcpy(&microcode[i], services_.physical_membase + WordAddress(s, 3 + i), 4);
      }
      LoadMicrocode(data(0) & 3, microcode);
      break;
    }
    default:
      break;
  }
}

void CommandProcessor::ExecuteConstantLoad(uint32_t opcode, const Stream& s, uint32_t count) {
  auto data = [&](uint32_t k) { return Word(s, 1 + k); };
  switch (opcode) {
    case pm4::kSetConstant: {
      uint32_t w = data(0);
      // 0x00020004 is type 2 with offset 4, so the first register is 0x4904.
      uint32_t first = ConstantBase((w >> 16) & 0xFF) + (w & 0x7FF);
      for (uint32_t i = 1; i < count; ++i)
        SetRegister(first + i - 1, data(i));
      break;
    }
    case pm4::kSetConstant2:
    case pm4::kSetShaderConstants: {
      // A full register number without a base. Numbers past the end are dropped by
      // SetRegisterLocked.
      uint32_t first = data(0) & 0xFFFF;
      for (uint32_t i = 1; i < count; ++i)
        SetRegister(first + i - 1, data(i));
      break;
    }
    case pm4::kLoadAluConstant: {
      if (count < 3) break;
      uint32_t address = data(0) & kPhysicalMask;
      uint32_t w = data(1);
      uint32_t first = ConstantBase((w >> 16) & 0xFF) + (w & 0x7FF);
      uint32_t words = data(2) & 0xFFF;
      for (uint32_t i = 0; i < words; ++i)
        SetRegister(first + i, LoadPhysical(address + 4 * i));
      break;
    }
    default:
      break;
  }
}

void CommandProcessor::ExecuteSwap(const Stream& s, uint32_t count) {
  auto data = [&](uint32_t k) { return Word(s, 1 + k); };
  // Fields the packet does not carry are zero.
  SwapEvent swap{0, count > 0 ? data(0) & kPhysicalMask : 0, count > 1 ? data(1) : 0,
                 count > 2 ? data(2) : 0};
  PassSignalGate();
  // Swaps are numbered from 1. The count moves before the callbacks run, so SwapCounts already
  // includes this swap when they ask.
  swap.number = executed_swaps_.fetch_add(1) + 1;
  if (on_swap_) on_swap_(swap);
  auto callback = callbacks_.Take(callbacks_.swap_callback);
  if (callback.callback) callback.callback(callback.context, swap.number);
}

void CommandProcessor::PassSignalGate() {
  auto gate = callbacks_.Take(callbacks_.signal_gate);
  if (gate.callback) gate.callback(gate.context);
}

bool CommandProcessor::WaitFor(uint32_t wait_info, uint32_t poll, uint32_t reference,
                               uint32_t mask) {
  using namespace std::chrono_literals;
  for (;;) {
    uint32_t value = (wait_info & 0x10) ? LoadPhysical(poll) : GetRegister(poll & 0x7FFF);
    if (Compare(wait_info, value & mask, reference)) return true;
    if (stopping_) return false;
    std::unique_lock lock(ring_mutex_);
    // A change in guest memory notifies nobody, so the value is polled every 100 microseconds.
    // Only stop_ ends the pause early.
    ring_changed_.wait_for(lock, 100us, [&] { return stop_; });
  }
}

void CommandProcessor::ObserveDraw(uint32_t packet_address) {
  auto observer = callbacks_.Take(callbacks_.draw_observer);
  if (!observer.callback) return;
  {
    std::lock_guard lock(registers_mutex_);
    // The observer gets a copy, so it can read registers without the lock while others write them.
    // The copy is reused by the next observed draw and must not be kept.
    std::memcpy(observed_registers_.get(), registers_.get(), kRegisterCount * 4);
  }
  system::ObservedDraw draw{};
  draw.packet_address = packet_address;
  draw.registers = observed_registers_.get();
  draw.vertex_shader_hash = shader_hash_[0];
  draw.pixel_shader_hash = shader_hash_[1];
  // Null while no microcode of this type is loaded. The draw then keeps its defaults.
  if (const ShaderAnalysis* vertex = shader_analysis_[0]) {
    draw.vertex_constants = &vertex->constants;
    draw.vertex_writes_memory = vertex->writes_memory;
  }
  if (const ShaderAnalysis* pixel = shader_analysis_[1]) {
    draw.pixel_constants = &pixel->constants;
    draw.pixel_writes_memory = pixel->writes_memory;
  }
  observer.callback(observer.context, draw);
}

void CommandProcessor::LoadMicrocode(uint32_t type, const std::vector<uint32_t>& guest_words) {
  if (type > 1) return;
  // Empty microcode clears the slot: hash 0 and no analysis.
  shader_hash_[type] =
      guest_words.empty() ? 0 : XXH3_64bits(guest_words.data(), guest_words.size() * 4);
  shader_analysis_[type] =
      guest_words.empty() ? nullptr : AnalysisOf(type, shader_hash_[type], guest_words);
}

// Each microcode is analysed once, when it is first loaded; the analysis
// lives as long as the command processor.
const CommandProcessor::ShaderAnalysis* CommandProcessor::AnalysisOf(
    uint32_t type, uint64_t hash, const std::vector<uint32_t>& guest_words) {
  // Keyed by type as well as hash, since the same words mean something else as a vertex or a pixel
  // shader. The analysis is held by pointer, so earlier results stay valid as the map grows.
  std::unique_ptr<ShaderAnalysis>& slot = analyses_[type][hash];
  if (slot) return slot.get();
  graphics::Shader shader(type == 0 ? graphics::ShaderType::kVertex : graphics::ShaderType::kPixel,
                          hash, guest_words.data(), guest_words.size(), true);
  string::StringBuffer text;
  shader.AnalyzeUcode(text, {});
  const graphics::ShaderConstantUsage& usage = shader.constant_usage();
  slot = std::make_unique<ShaderAnalysis>();
  system::ShaderConstantUse& use = slot->constants;
  std::copy(std::begin(usage.float_bitmap), std::end(usage.float_bitmap), use.float_constants);
  use.loop_constants = usage.loop_bitmap;
  // Packs eight 32-bit words into four of 64 bits: word 5 goes to the upper half of element 2.
  for (uint32_t i = 0; i < 8; ++i)
    use.bool_constants[i / 2] |= uint64_t{usage.bool_bitmap[i]} << (32 * (i % 2));
  std::copy(std::begin(usage.vertex_fetch_bitmap), std::end(usage.vertex_fetch_bitmap),
            use.vertex_fetch_constants);
  // With a computed index the bitmap cannot name every constant the shader reads.
  use.all_float_constants = shader.uses_dynamic_float_addressing();
  slot->writes_memory = shader.memexport_data_written() != 0;
  return slot.get();
}

void CommandProcessor::SetRegister(uint32_t number, uint32_t value) {
  std::lock_guard lock(registers_mutex_);
  SetRegisterLocked(number, value);
}

// registers_mutex_ must be held. The value is stored first, then the gamma ports act on it.
void CommandProcessor::SetRegisterLocked(uint32_t number, uint32_t value) {
  if (number >= kRegisterCount) return;
  registers_[number] = value;
  switch (number) {
    case kDcLutRwIndex:
      gamma_component_ = 0;
      break;
    case kDcLutColor30: {
      // A reference into the register array, so the advanced index is also what a read of the
      // register returns. After 255 it wraps to 0.
      uint32_t& index = registers_[kDcLutRwIndex];
      gamma_.table[index & 0xFF] = value & 0x3FFFFFFF;
      index = (index + 1) & 0xFF;
      gamma_.version = ++gamma_writes_;
      break;
    }
    case kDcLutPwlData: {
      uint32_t& index = registers_[kDcLutRwIndex];
      gamma_.piecewise_linear[index & 0x7F][gamma_component_] = value;
      // An entry takes three writes before the index advances: nine writes from index 10 fill
      // entries 10 to 12 and leave it at 13. Writing the index register starts again at the first
      // component.
      if (++gamma_component_ == 3) {
        gamma_component_ = 0;
        index = (index + 1) & 0x7F;
      }
      gamma_.version = ++gamma_writes_;
      break;
    }
    default:
      break;
  }
}

uint32_t CommandProcessor::GetRegister(uint32_t number) {
  // Numbers come from guest packets, so one outside the array reads as 0.
  if (number >= kRegisterCount) return 0;
  std::lock_guard lock(registers_mutex_);
  return registers_[number];
}

}  // namespace duv::gpu
