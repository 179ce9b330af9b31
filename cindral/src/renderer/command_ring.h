// The ring of 4096 render commands between the game's threads (producers,
// serialised by the capture mutex) and the renderer's thread (the one
// consumer).  Without a thread, each command runs inside its submission.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "commands/command.h"

namespace cindral {

class alignas(64) CommandRing {
 public:
  static constexpr uint64_t kSlots = 4096;
  static constexpr uint64_t kNoWaiter = ~uint64_t{0};

  struct WaitStatistics {
    uint64_t waits = 0;
    double milliseconds = 0;
  };

  CommandRing();
  ~CommandRing();
  CommandRing(const CommandRing&) = delete;
  CommandRing& operator=(const CommandRing&) = delete;

  // Sizes the slots and, when threaded, starts the consumer thread.  False
  // with nothing started when the thread cannot be made.
  bool Start(bool threaded, std::function<void(Command&)> on_command,
             std::function<void()> on_idle);

  // The next slot, cleared.  Waits while all slots hold unfinished commands.
  // Called under the capture mutex.
  Command& Acquire();
  // Publishes the slot Acquire returned (or runs it at once without a thread).
  void Submit();
  // Asks the consumer to run its idle step now.
  void Wake();
  // The command `ahead` places after the executing one, or null when it is
  // not submitted yet, ahead > 4095, or there is no thread.  Consumer only.
  const Command* Peek(uint32_t ahead) const;
  // Waits until every command submitted so far has executed (the signal
  // gate, on the command processor's thread).
  void WaitUntilExecuted();
  // The same wait at shutdown, given up once the consumer has executed
  // nothing for a second; true when every command executed.
  bool FinishQueued();
  // Stops the consumer; one that does not finish within a second is let go.
  // A consumer starts no command and no idle step once a stop is asked for.
  // True when no consumer runs any longer: none was started, it ended (now,
  // or since it was let go) or it was never threaded.  False while a
  // let-go consumer is still inside its command or idle step: whatever
  // those use must then outlive the process.  A later call waits no more
  // but tells again.
  bool Stop();

  // Waits and their time since the last call, for the frame statistics.
  WaitStatistics TakeProducerWaits();
  WaitStatistics TakeGateWaits();

  uint64_t written() const;
  uint64_t executed() const;
  bool threaded() const;

 private:
  // Everything the consumer thread touches lives here, shared with the
  // thread: a consumer that is let go after the stop deadline keeps it alive
  // until it ends, whatever happens to the ring object.
  struct Shared;

  static void Run(std::shared_ptr<Shared> shared);
  static void WaitForConsumer(Shared& s, uint64_t target, std::atomic<uint64_t>& waits,
                              std::atomic<uint64_t>& wait_ns);
  static WaitStatistics Take(std::atomic<uint64_t>& waits, std::atomic<uint64_t>& ns);

  std::shared_ptr<Shared> shared_;
  uint64_t cached_executed_ = 0;  // producers only, under the capture mutex
  std::thread thread_;
  bool let_go_ = false;  // the consumer missed its stop deadline
};

}  // namespace cindral
