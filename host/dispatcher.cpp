#include "host/dispatcher.h"

#include <exception>
#include <iostream>

namespace taloxen::host {

CommandOutcome runCommand(const bridge::CommandRegistry& registry, const std::string& name,
                          const common::Json& args) {
  try {
    return CommandOutcome{true, registry.invoke(name, args), {}};
  } catch (const std::exception& e) {
    // The text may quote what a node or file sent; the page gets UTF-8.
    return CommandOutcome{false, nullptr, common::validUtf8(e.what())};
  } catch (...) {
    return CommandOutcome{false, nullptr, "command " + name + " failed"};
  }
}

// A FIFO of tasks served by a fixed set of threads.
class CommandDispatcher::Lane {
 public:
  explicit Lane(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  // Stops taking tasks; true when every thread finished within the deadline.
  bool stop(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    tasks_.clear();
    wake_.notify_all();
    bool idle = idle_.wait_until(lock, deadline, [this] { return running_ == 0; });
    lock.unlock();
    for (auto& thread : threads_) {
      if (idle) {
        thread.join();
      } else {
        thread.detach();
      }
    }
    threads_.clear();
    return idle;
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      ++running_;
      lock.unlock();
      try {
        task();
      } catch (const std::exception& e) {
        // A completion that throws must not end the process; the worker
        // stays for the next command.
        std::cerr << "taloxen: a command's completion failed: " << e.what() << std::endl;
      } catch (...) {
        std::cerr << "taloxen: a command's completion failed" << std::endl;
      }
      lock.lock();
      --running_;
      if (running_ == 0) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

CommandDispatcher::CommandDispatcher(const bridge::CommandRegistry& registry, std::size_t workers)
    : registry_(registry), pool_(std::make_unique<Lane>(workers == 0 ? 1 : workers)) {}

CommandDispatcher::~CommandDispatcher() {
  shutdown(std::chrono::seconds(5));
}

CommandDispatcher::Lane& CommandDispatcher::laneFor(const std::string& queue, std::size_t threads) {
  if (queue.empty()) return *pool_;
  auto& lane = queues_[queue];
  if (!lane) lane = std::make_unique<Lane>(threads == 0 ? 1 : threads);
  return *lane;
}

void CommandDispatcher::submit(std::string name, common::Json args, Completion done) {
  const bridge::Command* command = registry_.find(name);
  if (!command) {
    done(CommandOutcome{false, nullptr, bridge::UnknownCommandError(name).what()});
    return;
  }
  // The route is chosen before the dispatcher's lock: an answer given at once
  // calls `done` here, which may submit again.
  bridge::CommandRoute route{command->queue, 1, std::nullopt, {}};
  if (command->route) {
    try {
      route = command->route(args);
    } catch (const std::exception& e) {
      bridge::wipeArguments(args);
      done(CommandOutcome{false, nullptr, common::validUtf8(e.what())});
      return;
    }
  }
  if (route.answer) {
    // Answered at once: nothing waits in a queue for it.
    bridge::wipeArguments(args);
    if (route.finished) route.finished();
    done(CommandOutcome{true, std::move(*route.answer), {}});
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      laneFor(route.queue, route.threads)
          .post([this, name = std::move(name), args = std::move(args), done = std::move(done),
                 finished = std::move(route.finished)]() mutable {
            CommandOutcome outcome = runCommand(registry_, name, args);
            bridge::wipeArguments(args);
            if (finished) finished();
            done(std::move(outcome));
          });
      return;
    }
  }
  if (route.finished) route.finished();
  done(CommandOutcome{false, nullptr, "the wallet is shutting down"});
}

bool CommandDispatcher::shutdown(std::chrono::milliseconds wait) {
  std::unique_ptr<Lane> pool;
  std::map<std::string, std::unique_ptr<Lane>> queues;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return true;
    stopped_ = true;
    pool = std::move(pool_);
    queues = std::move(queues_);
  }
  // The lanes are stopped without the dispatcher's lock: a running command's
  // completion may submit again, and must hear "shutting down" at once rather
  // than wait on this lock until the deadline.
  auto deadline = std::chrono::steady_clock::now() + wait;
  bool clean = true;
  // A lane whose thread is still busy is leaked on purpose: the detached
  // thread keeps using it until the process ends.
  auto stopLane = [&](std::unique_ptr<Lane>& lane) {
    if (!lane->stop(deadline)) {
      clean = false;
      (void)lane.release();
    }
  };
  stopLane(pool);
  for (auto& [name, lane] : queues) stopLane(lane);
  return clean;
}

}  // namespace taloxen::host
