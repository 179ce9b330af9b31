// Marks a cache stale whenever one of the options it was built from changes,
// so that readers on hot paths parse option texts only after a change.
#pragma once

#include <atomic>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "duv/cvar.h"

namespace duv::input {

class OptionWatch {
 public:
  explicit OptionWatch(std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
      Watch(name);
  }
  OptionWatch() = default;
  ~OptionWatch() {
    for (auto id : ids_)
      cvar::UnregisterChangeCallback(id);
  }
  OptionWatch(const OptionWatch&) = delete;
  OptionWatch& operator=(const OptionWatch&) = delete;

  void Watch(std::string_view name) {
    ids_.push_back(cvar::RegisterChangeCallback(
        name, [this](std::string_view, std::string_view) { stale_.store(true); }));
  }
  // True once after each change (and at first); the caller rebuilds then.
  bool TakeStale() { return stale_.exchange(false); }

 private:
  std::vector<cvar::ChangeCallbackId> ids_;
  std::atomic<bool> stale_{true};
};

}  // namespace duv::input
