#!/usr/bin/env bash
# The vault commands against a real Secret Service provider (gnome-keyring in a
# private D-Bus session with a throwaway HOME), and the error text when no
# provider answers. Usage: secret_service_test.sh <taloxen_wallet_runner>
set -euo pipefail

exe="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/taloxen-secret-XXXXXX")"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run" \
  XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
unset SNAP_USER_DATA GNOME_KEYRING_CONTROL DISPLAY WAYLAND_DISPLAY

failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1: expected [$2] got [${3:0:300}]"
    failures=$((failures + 1))
  fi
}
starts_with() {  # starts_with NAME PREFIX ACTUAL
  if [ "${3#"$2"}" != "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1: expected a text starting [$2] got [${3:0:300}]"
    failures=$((failures + 1))
  fi
}

keyring=""
# gnome-keyring in the foreground of its own process, stopped by its PID; its
# keyring file stays in the throwaway HOME, so a restarted one holds the same
# items.
start_keyring() {
  printf '%s' 'throwaway-test-password' |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/keyring.out" 2>&1 7>&- &
  keyring=$!
  local ready=""
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"; then
      ready=1
      break
    fi
    sleep 0.1
  done
  [ -n "$ready" ] || { echo "gnome-keyring did not start"; cat "$work/keyring.out"; exit 1; }
}
stop_keyring() {
  [ -n "$keyring" ] || return 0
  kill "$keyring" 2>/dev/null || true
  wait "$keyring" 2>/dev/null || true
  keyring=""
  # Gone from the bus before the next one starts.
  for _ in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true" || return 0
    sleep 0.1
  done
}

# One session-mode process keeps its Secret Service connection across calls;
# when the daemon restarts under it, the next calls still reach the store.
# Answers are read one at a time from the process's output (bounded waits).
daemon_restart_under_one_process() {
  local in="$work/session.in" out="$work/session.out" session
  mkfifo "$in"
  : >"$out"
  "$exe" --session <"$in" >"$out" 2>"$work/session.err" &
  session=$!
  # The only writer: the keyring restarted below must not hold it open too
  # (start_keyring closes it for the daemon), or the session never sees EOF.
  exec 7>"$in"
  answer() {  # answer N: waits for the Nth answer line and prints it
    for _ in $(seq 1 300); do
      [ "$(wc -l <"$out")" -ge "$1" ] && break
      sleep 0.1
    done
    sed -n "${1}p" "$out" | python3 -c 'import json, sys
line = sys.stdin.read()
try:
    d = json.loads(line)
    print("ok" if d.get("ok") else "error: %s" % d.get("error"), json.dumps(d.get("result")), d.get("id"))
except ValueError:
    print("no answer: %r" % line[:200])'
  }
  echo '{"id":1,"command":"vault_set","args":{"key":"restart","value":"before"}}' >&7
  check "set before the daemon restarts" 'ok null 1' "$(answer 1)"
  stop_keyring
  start_keyring
  echo '{"id":2,"command":"vault_get","args":{"key":"restart"}}' >&7
  check "get after the daemon restarted" 'ok "before" 2' "$(answer 2)"
  echo '{"id":3,"command":"vault_set","args":{"key":"restart","value":"after"}}' >&7
  check "set after the daemon restarted" 'ok null 3' "$(answer 3)"
  echo '{"id":4,"command":"vault_get","args":{"key":"restart"}}' >&7
  check "get of the new value" 'ok "after" 4' "$(answer 4)"
  exec 7>&-
  wait "$session" || true
}

with_keyring() {
  start_keyring
  trap 'stop_keyring; cleanup' EXIT

  local out
  check "get of a key never written is null" "null" "$("$exe" --invoke vault_get '{"key":"never"}')"
  check "delete of a key never written succeeds" "null" "$("$exe" --invoke vault_delete '{"key":"never"}')"
  check "set" "null" "$("$exe" --invoke vault_set '{"key":"taloxen.wallet.slots.v1","value":"[\"a\"]"}')"
  check "get returns the value" '["a"]' "$("$exe" --invoke vault_get '{"key":"taloxen.wallet.slots.v1"}' | python3 -c 'import json,sys; print(json.load(sys.stdin))')"
  check "set replaces" "null" "$("$exe" --invoke vault_set '{"key":"taloxen.wallet.slots.v1","value":"[]"}')"
  check "get after replace" '"[]"' "$("$exe" --invoke vault_get '{"key":"taloxen.wallet.slots.v1"}')"
  check "non-ASCII key and value" "null" "$("$exe" --invoke vault_set '{"key":"鍵 é","value":"héllo ✓ 鍵 😀"}')"
  check "non-ASCII round trip" '"héllo ✓ 鍵 😀"' "$("$exe" --invoke vault_get '{"key":"鍵 é"}')"
  check "empty key goes to the store unchanged" "null" "$("$exe" --invoke vault_set '{"key":"","value":"e"}')"
  check "empty key round trip" '"e"' "$("$exe" --invoke vault_get '{"key":""}')"
  # An item whose secret never arrived (the daemon ended mid-creation) reads
  # as never written; an empty value is never stored.
  /usr/bin/python3 - taloxen.wallet.mldsa65.profile <<'PY'
import sys
import gi
gi.require_version("Secret", "1")
from gi.repository import Secret
schema = Secret.Schema.new("taloxen.test", Secret.SchemaFlags.DONT_MATCH_NAME, {
    "service": Secret.SchemaAttributeType.STRING, "username": Secret.SchemaAttributeType.STRING,
    "target": Secret.SchemaAttributeType.STRING, "application": Secret.SchemaAttributeType.STRING})
Secret.password_store_sync(schema, {"service": sys.argv[1], "username": "torn", "target": "default",
                                    "application": "taloxen-wallet-desktop"}, Secret.COLLECTION_DEFAULT, "torn", "", None)
PY
  check "an item without its secret reads as never written" "null" "$("$exe" --invoke vault_get '{"key":"torn"}')"
  status=0; "$exe" --invoke vault_set '{"key":"torn","value":""}' >/dev/null 2>"$work/empty.err" || status=$?
  check "an empty value is refused" "1 vault value cannot be empty" "$status $(grep -o 'vault value cannot be empty' "$work/empty.err")"

  # A value of about 300 KB through the session mode (too long for argv).
  python3 - "$work/big.jsonl" <<'PY'
import json, random, sys
random.seed(7)
value = "".join(random.choice("abcdefghijklmnopqrstuvwxyzé✓{}\":,0123456789") for _ in range(300_000))
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write(json.dumps({"id": 1, "command": "vault_set", "args": {"key": "big", "value": value}}) + "\n")
    f.write(json.dumps({"id": 2, "command": "vault_get", "args": {"key": "big"}}) + "\n")
with open(sys.argv[1] + ".expected", "w", encoding="utf-8") as f:
    f.write(value)
PY
  "$exe" --session <"$work/big.jsonl" >"$work/big.out"
  check "300 KB value round trip" "ok" "$(python3 - "$work/big.out" "$work/big.jsonl.expected" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
expected = open(sys.argv[2], encoding="utf-8").read()
ok = len(lines) == 2 and lines[0] == {"ok": True, "result": None, "id": 1} and lines[1]["result"] == expected
print("ok" if ok else "mismatch: %r" % (str(lines)[:200],))
PY
)"

  check "delete" "null" "$("$exe" --invoke vault_delete '{"key":"鍵 é"}')"
  check "get after delete is null" "null" "$("$exe" --invoke vault_get '{"key":"鍵 é"}')"
  check "delete again succeeds" "null" "$("$exe" --invoke vault_delete '{"key":"鍵 é"}')"

  out="$("$exe" --invoke vault_get '{}' 2>&1 || true)"
  starts_with "missing key is an argument error" 'invalid args `key` for command `vault_get`' "$out"

  daemon_restart_under_one_process

  stop_keyring
  trap cleanup EXIT
}

without_provider() {
  local out status
  set +e
  out="$("$exe" --invoke vault_get '{"key":"a"}' 2>&1)"
  status=$?
  set -e
  check "no provider: exit status" "1" "$status"
  starts_with "no provider: message" "Couldn't access platform secure storage: " "$out"
  set +e
  out="$("$exe" --invoke vault_set '{"key":"a","value":"v"}' 2>&1)"
  set -e
  starts_with "no provider: set message" "Couldn't access platform secure storage: " "$out"
}

case "${2:-}" in
  --with-keyring) with_keyring; exit $((failures > 0)) ;;
  --without-provider) without_provider; exit $((failures > 0)) ;;
esac

status=0
echo "# Secret Service: gnome-keyring in a private session bus"
timeout 120 dbus-run-session -- bash "$0" "$exe" --with-keyring || status=1

echo "# Secret Service: a session bus on which nothing provides it"
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
timeout 60 dbus-run-session --config-file="$work/bus.conf" -- bash "$0" "$exe" --without-provider || status=1

echo "# Secret Service: no session bus at all"
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-such-bus" timeout 60 bash "$0" "$exe" --without-provider || status=1
exit $status
