#include "core/common/wallet_change.h"

#include "core/common/listener_set.h"

namespace taloxen::common {

namespace {
ListenerSet<WalletChangeListener>& listeners() {
  static ListenerSet<WalletChangeListener> instance;
  return instance;
}

// Two registrations of the same plain function are one.
bool samePlainFunction(const WalletChangeListener& a, const WalletChangeListener& b) {
  auto* left = a.target<void (*)()>();
  auto* right = b.target<void (*)()>();
  return left && right && *left == *right;
}
}  // namespace

Subscription onWalletChange(WalletChangeListener listener) {
  return listeners().add(std::move(listener), samePlainFunction);
}

void emitWalletChange() {
  for (const auto& listener : listeners().snapshot()) {
    try {
      (*listener)();
    } catch (...) {
      // A listener that fails to reload must not keep the others from it.
    }
  }
}

}  // namespace taloxen::common
