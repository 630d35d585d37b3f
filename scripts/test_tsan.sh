#!/usr/bin/env bash
# The ThreadSanitizer pass, run by hand before a release (not part of the
# test command: CI has no time left for a third build of the core). Builds
# the core tests and the devnet with clang under ThreadSanitizer (CMake
# preset "tsan", into build-tsan/ or $TALOXEN_TSAN_BUILD_DIR) and runs the
# tests that exercise threads: the snapshot's loader and poll threads and its
# actions against a lock, slot switches during a lock, concurrent writers of
# every store, the hash-ladder lock, the dapp and WalletConnect request
# waiters, the auto-lock timer, the activity poller, parallel transport and
# signing; then the host's: the command dispatcher's lanes and shutdown, the
# file vault's writers and the headless runner (itself a TSan build). The
# devnet they start is the TSan build too, so a race in it ends it and fails
# its tests. Any report stops the run (halt_on_error). The host is built with
# the placeholder page: none of its tests here reads the page.
# Extra arguments go to the test program (e.g. --gtest_repeat=3).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build_dir="${TALOXEN_TSAN_BUILD_DIR:-$root/build-tsan}"
# Only the test files that hold the tests below are compiled.
files="account_snapshot;send_flow;wallet_profiles;hash_ladder_wallet;accounts_registry"
files+=";local_store;activity_log;address_book;tracked_assets;device_keys;dapp_provider"
files+=";walletconnect;auto_lock;notification_poller;http_transport;crypto_mldsa65;thl1"
cmake --preset tsan -B "$build_dir" -DTALOXEN_CORE_TEST_FILES="$files" \
  -DTALOXEN_BUILD_HOST=ON -DTALOXEN_PAGE_PLACEHOLDER=ON ${TALOXEN_SANITIZE_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target taloxen_core_tests --target taloxen-devnet \
  --target taloxen_host_tests

tests=(
  # the account snapshot: loader and poll threads, actions racing a switch,
  # a lock or each other
  'AccountSnapshotDevnet.*'
  'SendReviewDevnet.ASecondConfirmOfTheSameReviewSignsNothing'
  'SendReviewDevnet.ConfirmRefusesAfterAnAccountSwitchOrALock'
  # slots, the lock and the hash-ladder journal
  'WalletProfiles.*'
  'HashLadderLock.*'
  'HashLadderWallet.OverlappingSendsAndARotationNeverShareALeaf'
  'AccountsRegistryTest.ALockWhileANewSlotIsSealedLeavesItLocked'
  # concurrent writers of the stores
  'LocalStore.ConcurrentWritersLoseNothing'
  'WalletStoreTest.ConcurrentWritersLoseNothing'
  'AddressBookTest.ConcurrentAddsLoseNothing'
  'AccountsRegistryTest.ConcurrentChangesLoseNothing'
  'TrackedAssets.ConcurrentChangesAreNotLost'
  'DeviceKeyStoreTest.OverlappingChangesLoseNone'
  # requests that wait for a screen, from dapps and WalletConnect sessions
  'DappProvider.ConnectFlowsOfOneOriginShareOneRequest'
  'DappProvider.OpenRequestsEndByTimeOutOrWithTheirSession'
  'WalletConnect.*'
  # timer and poller threads
  'AutoLockTimer.*'
  'NotificationPollerDevnet.*'
  # parallel transport and signing
  'HttpTransport.ParallelRequestsFromManyThreads'
  'HttpTransport.CancellationAbortsARequestInFlight'
  'MlDsa65.ConcurrentSigningKeepsInjectedBytesPerThread'
  'THL1Tree.ParallelBuildEqualsSequentialBuild'
  'THL1TreeCache.ConcurrentSignersAgreeWithSequentialSigning'
)
filter="$(IFS=:; echo "${tests[*]}")"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan_suppressions.txt ${TSAN_OPTIONS:-}"
# The tests start the devnet of this build, never one named from outside.
unset TALOXEN_DEVNET_EXECUTABLE
"$build_dir/tests/taloxen_core_tests" --gtest_filter="$filter" "$@"

host_tests=(
  'Dispatcher.*'     # worker pool and queue lanes, wiping, shutdown
  'FileVault.*'      # the in-process lock and racing writer processes
  'Headless.*'       # --invoke and --session of the runner
)
"$build_dir/tests/host/taloxen_host_tests" --gtest_filter="$(IFS=:; echo "${host_tests[*]}")" "$@"
