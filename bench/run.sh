#!/usr/bin/env bash
# Builds and runs the benchmarks, then the same operations with noble in Node,
# and prints both with the speed-up, then every C++ figure taken on both crypto
# paths (portable and AVX2) side by side. Figures only: nothing here passes or
# fails on speed. With --benchmark_repetitions=N the medians are compared.
#   bench/run.sh [extra Google Benchmark flags, e.g. --benchmark_filter=MLDSA]
# TALOXEN_BENCH_BUILD_DIR picks the build directory (default build-bench).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TALOXEN_BENCH_BUILD_DIR:-$root/build-bench}"
out="$build/bench-results"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALOXEN_BUILD_HOST=OFF \
  -DTALOXEN_BUILD_TESTS=OFF -DTALOXEN_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target taloxen_bench -j"$(nproc)"
mkdir -p "$out"

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "== C++ core (Google Benchmark)"
"$build/bench/taloxen_bench" --benchmark_out="$out/cpp.json" --benchmark_out_format=json "$@"

js="$root/bench/js"
stamp="$js/node_modules/.taloxen-lock.sha256"
sum=$(sha256sum "$js/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
  (cd "$js" && npm ci --no-audit --no-fund)
  echo "$sum" > "$stamp"
fi
echo "== noble $(node -p "require('$js/node_modules/@noble/post-quantum/package.json').version") / Node $(node --version)"
node "$js/noble_bench.mjs" > "$out/noble.json"
node "$js/compare.mjs" "$out/cpp.json" "$out/noble.json"
