#include "core/common/wallet_change.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace taloxen::common {

namespace {
struct Listeners {
  std::mutex mutex;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::shared_ptr<WalletChangeListener>> byId;  // id order = registration
};
Listeners& listeners() {
  static Listeners instance;
  return instance;
}
}  // namespace

Subscription onWalletChange(WalletChangeListener listener) {
  auto& l = listeners();
  std::lock_guard lock(l.mutex);
  if (auto* fn = listener.target<void (*)()>()) {
    for (const auto& [id, existing] : l.byId) {
      auto* other = existing->target<void (*)()>();
      if (other && *other == *fn) {
        // Already registered: the set keeps one entry; this handle still removes it.
        std::uint64_t existingId = id;
        return Subscription([existingId] {
          auto& all = listeners();
          std::lock_guard inner(all.mutex);
          all.byId.erase(existingId);
        });
      }
    }
  }
  std::uint64_t id = l.nextId++;
  l.byId[id] = std::make_shared<WalletChangeListener>(std::move(listener));
  return Subscription([id] {
    auto& all = listeners();
    std::lock_guard inner(all.mutex);
    all.byId.erase(id);
  });
}

void emitWalletChange() {
  std::vector<std::shared_ptr<WalletChangeListener>> current;
  {
    auto& l = listeners();
    std::lock_guard lock(l.mutex);
    for (const auto& [id, listener] : l.byId) current.push_back(listener);
  }
  for (const auto& listener : current) {
    try {
      (*listener)();
    } catch (...) {
    }
  }
}

}  // namespace taloxen::common
