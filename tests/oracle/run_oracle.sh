#!/usr/bin/env bash
# Runs the independent oracle: the C++ vector tool writes one vector file per
# domain, then Node's test runner runs every check_<domain>.mjs against them.
#   run_oracle.sh <path to taloxen_vector_tool> <vector dir> [seed]
# TALOXEN_ORACLE_SEED (or the third argument) replays a run; otherwise the seed
# is random and printed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Absolute paths: the checkers run from this folder.
tool="$(realpath "$1")"
vectors="$(realpath -m "$2")"
seed="${3:-${TALOXEN_ORACLE_SEED:-$(od -An -N6 -tu8 /dev/urandom | tr -d ' ')}}"

# The pinned JavaScript implementations (scripts/setup.sh does the same with
# the same stamp, so whichever runs first installs them once).
stamp="$here/node_modules/.taloxen-lock.sha256"
sum=$(sha256sum "$here/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
  (cd "$here" && npm ci --no-audit --no-fund)
  echo "$sum" > "$stamp"
fi

rm -rf "$vectors"
mkdir -p "$vectors"
echo "oracle seed: $seed"
"$tool" emit "$vectors" "$seed"

# Every domain needs a checker and every checker a domain.
status=0
for file in "$vectors"/*.json; do
  domain=$(basename "$file" .json)
  if [ ! -f "$here/check_${domain}.mjs" ]; then
    echo "oracle: no checker check_${domain}.mjs for emitted domain ${domain}" >&2
    status=1
  fi
done
checkers=()
for checker in "$here"/check_*.mjs; do
  domain=$(basename "$checker" .mjs)
  domain=${domain#check_}
  if [ ! -f "$vectors/${domain}.json" ]; then
    echo "oracle: checker $(basename "$checker") has no emitter emit_${domain}.cpp" >&2
    status=1
  fi
  checkers+=("$checker")
done
[ "$status" -eq 0 ] || exit "$status"

cd "$here"
TALOXEN_VECTOR_DIR="$vectors" TALOXEN_VECTOR_TOOL="$tool" node --test "${checkers[@]}"
