/*
 * Keeps the wallet's auto-lock delay as text in the local store, replacing unusable values with
 * the default both when reading and when writing.
 */
#include "core/custody/lock_timeout.h"

#include <cmath>
#include <string>

#include "core/common/js_number.h"
#include "core/protocol/encoding.h"
#include "core/store/local_store.h"
#include "core/store/storage_keys.h"

namespace taloxen::custody {

double getWalletLockTimeoutMinutes() {
  auto stored = store::localStore().getItem(store::LOCK_TIMEOUT_KEY);
  // Tested before the conversion, so empty text gives the default whatever number it would convert
  // to.
  if (!stored || stored->empty()) return DEFAULT_WALLET_LOCK_TIMEOUT_MINUTES;
  double value = common::jsNumber(*stored);
  if (!std::isfinite(value) || value < 0) return DEFAULT_WALLET_LOCK_TIMEOUT_MINUTES;
  return value;
}

void setWalletLockTimeoutMinutes(double minutes) {
  double stored = DEFAULT_WALLET_LOCK_TIMEOUT_MINUTES;
  // 7.9 is stored as 7; NaN, infinity and -1 leave the default in place.
  if (std::isfinite(minutes) && minutes >= 0) stored = std::floor(minutes);
  // The number's own text ("15", "1e+70"), which reads back as the same
  // number whatever its size.
  store::localStore().setItem(store::LOCK_TIMEOUT_KEY, protocol::jsNumberToString(stored));
}

}  // namespace taloxen::custody
