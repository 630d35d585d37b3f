/*
 * Fans each event out to the subscribed sinks through one process-wide table, which
 * subscribeEvents and the handles it returns change under a mutex.
 */
#include "core/bridge/events.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace taloxen::bridge {

namespace {
struct Sinks {
  std::mutex mutex;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::shared_ptr<EventSink>> byId;
};
Sinks& sinks() {
  static Sinks instance;
  return instance;
}
}  // namespace

common::Subscription subscribeEvents(EventSink sink) {
  auto& s = sinks();
  std::lock_guard lock(s.mutex);
  std::uint64_t id = s.nextId++;
  s.byId[id] = std::make_shared<EventSink>(std::move(sink));
  return common::Subscription([id] {
    auto& all = sinks();
    std::lock_guard inner(all.mutex);
    all.byId.erase(id);
  });
}

void publishEvent(const std::string& name, const common::Json& payload) {
  // Copies the sinks under the lock and calls them after releasing it, so a sink may itself
  // subscribe, unsubscribe or publish without deadlock; one removed meanwhile can still get this
  // event.
  std::vector<std::shared_ptr<EventSink>> current;
  {
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    for (const auto& [id, sink] : s.byId) current.push_back(sink);
  }
  for (const auto& sink : current) {
    try {
      (*sink)(name, payload);
    } catch (...) {
      // One broken consumer must not stop the others from hearing the event.
    }
  }
}

}  // namespace taloxen::bridge
