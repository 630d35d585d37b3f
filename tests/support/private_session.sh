# Sourced by test scripts that run inside their own D-Bus session
# (dbus-run-session): processes they start are stopped by PID on exit, and
# start_keyring gives the session a real Secret Service.

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT

# start_keyring LOG: gnome-keyring (secrets only, unlocked with a throwaway
# password) in the foreground of its own process, waited for until it owns
# org.freedesktop.secrets on the session bus. A keyring that does not come
# within 10 s fails the caller: the Secret Service tests would otherwise run
# against nothing.
start_keyring() {
  printf '%s' 'throwaway-test-password' |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$1" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true" && return 0
    sleep 0.1
  done
  echo "gnome-keyring did not own org.freedesktop.secrets within 10 s; its log:" >&2
  cat "$1" >&2 || true
  exit 1
}
