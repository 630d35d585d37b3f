#pragma once
// Listeners registered from any thread and called in registration order; each
// registration is undone by the Subscription it returns. Calls work on a copy
// taken under the lock, so a listener may register or unsubscribe while the
// set is being called.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/common/subscription.h"

namespace taloxen::common {

template <class Listener>
class ListenerSet {
 public:
  using Same = std::function<bool(const Listener&, const Listener&)>;

  // With `same`, a listener equal to one already held is kept once; the
  // returned handle then removes that one.
  [[nodiscard]] Subscription add(Listener listener, const Same& same = {}) {
    std::lock_guard lock(state_->mutex);
    std::uint64_t id = 0;
    if (same) {
      for (const auto& [existingId, existing] : state_->byId) {
        if (same(*existing, listener)) id = existingId;
      }
    }
    if (id == 0) {
      id = state_->nextId++;
      state_->byId[id] = std::make_shared<Listener>(std::move(listener));
    }
    // The set may be gone before the handle (a static destroyed first).
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
      if (auto state = weak.lock()) {
        std::lock_guard inner(state->mutex);
        state->byId.erase(id);
      }
    });
  }

  std::vector<std::shared_ptr<Listener>> snapshot() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::shared_ptr<Listener>> current;
    current.reserve(state_->byId.size());
    for (const auto& [id, listener] : state_->byId) current.push_back(listener);
    return current;
  }

 private:
  struct State {
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::shared_ptr<Listener>> byId;  // id order = registration order
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace taloxen::common
