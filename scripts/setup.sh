#!/usr/bin/env bash
# Installs whatever the project needs that is missing: Debian packages from
# scripts/debian-packages.txt, Node.js when absent, and the npm dependencies of
# every package.json in the project (pinned by their lock files).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

wanted=$(grep -v '^#' scripts/debian-packages.txt | sed '/^\s*$/d')
missing=()
for pkg in $wanted; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
# Node.js and npm: keep an existing installation (it may bundle its own npm).
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# npm packages of the page and of the test tools, each pinned by its lock file.
for dir in page tests/e2e tests/oracle tests/walletconnect bench/js; do
  if [ -f "$dir/package-lock.json" ]; then
    stamp="$dir/node_modules/.taloxen-lock.sha256"
    sum=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
    if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
      echo "setup: npm ci in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund)
      echo "$sum" > "$stamp"
    fi
  fi
done
