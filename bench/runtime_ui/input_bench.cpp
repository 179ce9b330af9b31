#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "duv/input.h"

namespace duv::input {
namespace {

// Four controllers, the most the guest reads each frame.
class StaticDriver final : public InputDriver {
 public:
  void Poll(std::vector<DeviceReading>& out) override {
    for (uint64_t id = 1; id <= 4; ++id) {
      DeviceReading r;
      r.device_id = id;
      r.buttons = static_cast<uint16_t>(id & 1 ? kButtonA : 0);
      out.push_back(r);
    }
  }
};

// One guest read: every driver polled, the slots updated, gates and filter
// applied. The game does this for each user every frame.
void BM_GuestReadsFourControllers(benchmark::State& state) {
  std::vector<std::unique_ptr<InputDriver>> drivers;
  drivers.push_back(std::make_unique<StaticDriver>());
  InputSystem system(std::move(drivers));
  system.SetActiveCallback([] { return true; });
  system.SetHostInputFilter([](uint32_t, InputState&) {});
  InputState out{};
  uint32_t user = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(system.GetState(user, out));
    user = (user + 1) & 3;
  }
}
BENCHMARK(BM_GuestReadsFourControllers);

}  // namespace
}  // namespace duv::input
