#!/usr/bin/env bash
# Runs a command inside a private desktop session of its own: a new D-Bus session bus, an
# unlocked gnome-keyring (Secret Service) and an Xvfb display. Nothing of the machine's own
# session is used; everything ends with the command.
#
#   desktop-session.sh [--no-x] [--no-keyring] [--no-activation] [--screen WxHxD] -- command...
#
# --no-activation: the bus starts no services on demand, so with --no-keyring nobody at all owns
# the Secret Service name.
#
# Each session starts with an empty keyring of its own, removed with the session.
set -euo pipefail

want_x=1 want_keyring=1 want_activation=1 screen=1920x1080x24
while [ $# -gt 0 ]; do
  case "$1" in
    --no-x) want_x=0 ;;
    --no-keyring) want_keyring=0 ;;
    --no-activation) want_activation=0 ;;
    --screen) screen=$2; shift ;;
    --inner) inner=1 ;;
    --) shift; break ;;
    *) echo "desktop-session: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "desktop-session: no command" >&2; exit 2; }

if [ -z "${inner:-}" ]; then
  args=()
  [ $want_x -eq 0 ] && args+=(--no-x)
  [ $want_keyring -eq 0 ] && args+=(--no-keyring)
  config=()
  if [ $want_activation -eq 0 ]; then
    conf=$(mktemp /tmp/tuvir-bus.XXXXXX.conf)
    sed '/servicedir/d' /usr/share/dbus-1/session.conf >"$conf"
    config=(--config-file="$conf")
    trap 'rm -f "$conf"' EXIT
    dbus-run-session "${config[@]}" -- "$0" --inner "${args[@]}" --screen "$screen" -- "$@"
    exit
  fi
  exec dbus-run-session -- "$0" --inner "${args[@]}" --screen "$screen" -- "$@"
fi

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${made_runtime:-}" ] && rm -rf "$made_runtime"
}
trap cleanup EXIT

made_runtime=$(mktemp -d /tmp/tuvir-run.XXXXXX)
export XDG_RUNTIME_DIR=$made_runtime
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_DATA_HOME=$made_runtime/data
mkdir -p "$XDG_DATA_HOME"

if [ $want_keyring -eq 1 ]; then
  # --unlock reads the login keyring's password from stdin and creates the keyring if missing.
  out=$(printf 'tuvir-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)
  eval "$(printf '%s\n' "$out" | sed -n 's/^\([A-Z_]*\)=\(.*\)$/export \1="\2"/p')"
  pid=$(printf '%s\n' "$out" | sed -n 's/^GNOME_KEYRING_PID=//p')
  [ -n "$pid" ] && pids+=("$pid")
  # Wait until the Secret Service answers on the bus.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true' && break
    sleep 0.1
  done
fi

if [ $want_x -eq 1 ]; then
  # Xvfb names its display once it listens, but may still die setting up its devices (seen, rarely,
  # under load): the display counts once a client has been served, and a dead server is started
  # again.
  xlog=$made_runtime/xvfb.log
  for attempt in 1 2 3; do
    fifo=$(mktemp -u /tmp/tuvir-xvfb.XXXXXX)
    mkfifo "$fifo"
    # -noreset: the server would otherwise start over whenever its last client leaves (the
    # readiness check below, an application between two runs) and refuse connections meanwhile.
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset +extension RANDR \
      3>"$fifo" 2>"$xlog" &
    xpid=$!
    display=""
    read -r display <"$fifo" || true
    rm -f "$fifo"
    served=0
    if [ -n "$display" ]; then
      for _ in $(seq 50); do
        if xdpyinfo -display ":$display" >/dev/null 2>&1; then served=1; break; fi
        kill -0 "$xpid" 2>/dev/null || break
        sleep 0.1
      done
    fi
    [ $served -eq 1 ] && break
    echo "desktop-session: Xvfb did not serve (attempt $attempt):" >&2
    cat "$xlog" >&2
    kill "$xpid" 2>/dev/null || true
    wait "$xpid" 2>/dev/null || true
  done
  [ $served -eq 1 ] || { echo "desktop-session: no X display" >&2; exit 1; }
  pids+=("$xpid")
  export DISPLAY=":$display"
  unset WAYLAND_DISPLAY
fi

"$@"
