/*
 * Combines a check of environment and CPU, made once, with a flag that can change at run time;
 * either can rule vector code out.
 */
#include "core/crypto/vector_dispatch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace taloxen::crypto {

namespace {

bool cpuAndEnvironmentAllow() {
  const char* force = std::getenv("TALOXEN_FORCE_PORTABLE_CRYPTO");
  // Only the exact text "1" forces portable code; "true" or "01" does not.
  if (force != nullptr && std::strcmp(force, "1") == 0) return false;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

std::atomic<bool> portablePreferred{false};

}  // namespace

bool vectorCryptoAllowed() {
  // Neither the environment nor the CPU changes under a running process.
  static const bool allowed = cpuAndEnvironmentAllow();
  // Relaxed order is enough, since the flag publishes no other data.
  return allowed && !portablePreferred.load(std::memory_order_relaxed);
}

void preferPortableCrypto(bool portable) {
  portablePreferred.store(portable, std::memory_order_relaxed);
}

}  // namespace taloxen::crypto
