#!/usr/bin/env bash
# The credential store against a real Secret Service, checked from outside with secret-tool.
#   secret_store_test.sh <secret_store_probe> keyring|locked|new-keyring|prompts|no-bus|no-service
# Run "keyring" and "locked" inside desktop-session.sh (--no-x: a locked collection's unlock
# prompt then fails at once instead of waiting for a click), "new-keyring" inside
# desktop-session.sh --no-keyring (it starts a keyring of its own and answers its prompt on the
# display), "no-service" and "prompts" (the stub Secret Service) inside desktop-session.sh --no-x
# --no-keyring --no-activation, and "no-bus" outside any session.
set -uo pipefail
probe=$1 case=$2
stub_script=$(cd "$(dirname "$0")/../e2e/support" && pwd)/secret_service_stub.py
service=ru.velmor.tuviros.test
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_eq() { [ "$1" == "$2" ] || fail "$3: got '$1', want '$2'"; }
hex() { od -An -tx1 | tr -d ' \n'; }

# Runs the probe; sets out, err and rc.
run() {
  local input=$1; shift
  out=$(printf '%s' "$input" | "$probe" "$@" 2>"$HOME/err"; echo "rc=$?")
  rc=${out##*rc=} out=${out%rc=*} err=$(cat "$HOME/err")
}

# Both operations must fail as unreachable, and the secret must not appear in what is printed.
expect_unreachable() {
  local secret='https://doska.velmor.ru/?u=7&sig=do-not-print'
  run "$secret" write "$service" board_link
  expect_eq "$rc" 1 "$1: write status"
  [[ $err == "Couldn't access platform secure storage: "?* ]] || fail "$1: write error '$err'"
  [[ $err != *do-not-print* ]] || fail "$1: the secret was printed"
  run "" read "$service" board_link
  expect_eq "$rc" 1 "$1: read status"
  [[ $err == "Couldn't access platform secure storage: "?* ]] || fail "$1: read error '$err'"
}

# The stub Secret Service with the options given, its lines in $HOME/stub.out.
start_stub() {
  /usr/bin/python3 "$stub_script" "$@" >"$HOME/stub.out" &
  stub_pid=$!
  stub_said ready
}
stub_said() {
  for _ in $(seq 100); do
    grep -qx "$1" "$HOME/stub.out" && return 0
    sleep 0.1
  done
  fail "the stub did not say '$1'"
  return 1
}
stop_stub() { kill "$stub_pid"; wait "$stub_pid" 2>/dev/null; }

# A write on a thread of the probe, and the way out once the stub has seen `call`; sets rc, err.
write_and_dismiss_after() {
  local call=$1 control=$HOME/control
  rm -f "$control" && mkfifo "$control"
  "$probe" dismiss-during-write "$service" board_link secret <"$control" 2>"$HOME/err" &
  local writer=$!
  exec 3>"$control"
  stub_said "call $call"
  echo >&3
  exec 3>&-
  wait "$writer"
  rc=$? err=$(cat "$HOME/err")
}

case $case in
keyring)
  link='https://doska.velmor.ru/b?u=42&sig=abc'
  # Written by us with the real attributes: secret-tool finds the same bytes, untrimmed.
  run $'  '"$link"$'\n' write ru.velmor.tuviros board_link
  expect_eq "$rc" 0 "write"
  expect_eq "$(secret-tool lookup service ru.velmor.tuviros account board_link | hex)" \
    "$(printf '  %s\n' "$link" | hex)" "secret-tool reads our item"
  # A restart: a new process reads it, trimmed by the board link store.
  run "" load-board-link
  expect_eq "$out|$rc" "$link|0" "load in a new process"

  # Written by secret-tool: replaces our item, and we read it back.
  printf 'https://doska.velmor.ru/?u=1&sig=tool' |
    secret-tool store --label=tool service ru.velmor.tuviros account board_link
  run "" read ru.velmor.tuviros board_link
  expect_eq "$out|$rc" "https://doska.velmor.ru/?u=1&sig=tool|0" "read secret-tool's item"
  expect_eq "$(secret-tool search --all service ru.velmor.tuviros account board_link 2>&1 |
    grep -c '^\[')" 1 "one item, replaced, not duplicated"

  # An empty link is an item with empty data, which loads as none.
  run "" write ru.velmor.tuviros board_link
  expect_eq "$rc" 0 "empty write"
  expect_eq "$(secret-tool search --all service ru.velmor.tuviros account board_link 2>&1 |
    grep -c '^\[')" 1 "the empty link is still an item"
  run "" load-board-link
  expect_eq "$rc" 1 "empty item loads as none"

  # Data that is not UTF-8: BadEncoding, none for the board link store, and the item untouched.
  printf 'https://x/\xff\xfe' | secret-tool store --label=bad service ru.velmor.tuviros account board_link
  run "" read ru.velmor.tuviros board_link
  expect_eq "$err|$rc" "Data is not UTF-8 encoded|1" "non-UTF-8 read"
  run "" load-board-link
  expect_eq "$rc" 1 "non-UTF-8 item loads as none"
  expect_eq "$(secret-tool lookup service ru.velmor.tuviros account board_link | hex)" \
    "$(printf 'https://x/\xff\xfe' | hex)" "non-UTF-8 item kept"

  # Nothing stored under a test pair: no entry; a stored one comes back byte for byte.
  run "" read "$service" nobody
  expect_eq "$err|$rc" "No matching entry found in secure storage|1" "missing item"
  run $'ссылка\tс табом ' write "$service" board_link
  run "" read "$service" board_link
  expect_eq "$out|$rc" $'ссылка\tс табом |0' "round trip"
  ;;
locked)
  run "stored before locking" write "$service" board_link
  expect_eq "$rc" 0 "write before locking"
  collection=$(gdbus call --session --dest org.freedesktop.secrets \
    --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.ReadAlias default | sed -n "s/.*'\(.*\)'.*/\1/p")
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method org.freedesktop.Secret.Service.Lock "['$collection']" >/dev/null ||
    fail "could not lock $collection"
  expect_unreachable "locked collection"
  [[ $out != *"stored before locking"* ]] || fail "a locked item was read"
  ;;
new-keyring)
  # gnome-keyring started by hand before any login, as a session without a keyring of its own
  # starts it: no keyring folder, so no default collection. The write makes one, through the
  # keyring's "Choose password for new keyring" on the display, which is answered here.
  keyrings=$XDG_DATA_HOME/keyrings
  [ ! -e "$keyrings" ] || fail "the session already has $keyrings"
  # gcr's prompter, which the keyring starts through the bus, needs the display.
  dbus-update-activation-environment DISPLAY XDG_DATA_HOME XDG_RUNTIME_DIR
  gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &
  daemon=$!
  trap 'kill $daemon 2>/dev/null' EXIT
  for _ in $(seq 100); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
      grep -q true && break
    sleep 0.1
  done
  link='https://doska.velmor.ru/b?u=5&sig=new'
  printf '%s' "$link" | "$probe" write ru.velmor.tuviros board_link 2>"$HOME/err" &
  writer=$!
  dialog=""
  for _ in $(seq 300); do
    dialog=$(xdotool search --onlyvisible --class gcr-prompter 2>/dev/null | head -1)
    [ -n "$dialog" ] && break
    sleep 0.1
  done
  if [ -n "$dialog" ]; then
    xdotool windowfocus --sync "$dialog"
    xdotool type --delay 20 tuvir-new-keyring
    xdotool key Tab
    xdotool type --delay 20 tuvir-new-keyring
    xdotool key Return
  else
    fail "no password prompt for the new keyring"
    kill "$writer"
  fi
  wait "$writer"
  expect_eq "$?|$(cat "$HOME/err")" "0|" "write to a keyring with no collection"
  expect_eq "$(secret-tool lookup service ru.velmor.tuviros account board_link)" "$link" \
    "secret-tool reads the item"
  compgen -G "$keyrings/*.keyring" >/dev/null || fail "no keyring file in $keyrings"
  ;;
prompts)
  # No default collection, in each of the words services use for it: one is made, through its
  # prompt, and the item stored in it.
  for error in org.freedesktop.DBus.Error.UnknownMethod org.freedesktop.DBus.Error.UnknownObject \
    org.freedesktop.Secret.Error.NoSuchObject; do
    start_stub --no-collection "$error"
    run "kept" write "$service" board_link
    expect_eq "$rc|$err" "0|" "write with no collection ($error)"
    stub_said created && stub_said "stored $(printf kept | hex)"
    stop_stub
  done
  # With a default collection, a CreateItem that fails in those words is a real failure, told in
  # the service's words; no other collection is made.
  for error in org.freedesktop.DBus.Error.UnknownMethod \
    org.freedesktop.Secret.Error.NoSuchObject; do
    start_stub --failing-create-item "$error"
    run "kept" write "$service" board_link
    expect_eq "$rc|$err" \
      "1|Platform secure storage failure: GDBus.Error:$error: CreateItem fails here" \
      "failing write ($error)"
    ! grep -qx "call CreateCollection" "$HOME/stub.out" || fail "a collection was made ($error)"
    stop_stub
  done

  # A locked item is read after the unlock prompt that the service shows.
  start_stub --item "$service" board_link "read after unlocking" --locked --prompt Unlock
  run "" read "$service" board_link
  expect_eq "$out|$rc" "read after unlocking|0" "read through an unlock prompt"
  stop_stub

  # The way out while a worker waits on the prompt of its write: the prompt is dismissed, and
  # the write fails as the user's own dismissal would.
  start_stub --prompt CreateItem --hold Prompt --seconds 60
  write_and_dismiss_after Prompt
  expect_eq "$rc|$err" "1|Couldn't access platform secure storage: the prompt was dismissed" \
    "write whose prompt is dismissed"
  grep -qx "dismissed /org/freedesktop/secrets/prompt/p1" "$HOME/stub.out" ||
    fail "the prompt was not dismissed"
  ! grep -q "^stored" "$HOME/stub.out" || fail "a dismissed write was stored"
  stop_stub

  # The way out while the write still waits for CreateItem: its prompt, which comes after, is
  # never shown.
  start_stub --prompt CreateItem --hold CreateItem --seconds 2
  write_and_dismiss_after CreateItem
  expect_eq "$rc|$err" "1|Couldn't access platform secure storage: the application is closing" \
    "write whose prompt comes after the way out"
  ! grep -qx "call Prompt" "$HOME/stub.out" || fail "a prompt was shown after the way out"
  stop_stub
  ;;
no-bus)
  unset DISPLAY WAYLAND_DISPLAY
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$HOME/no-such-bus"
  expect_unreachable "no bus"
  unset DBUS_SESSION_BUS_ADDRESS
  expect_unreachable "no bus address, no display"
  ;;
no-service)
  expect_unreachable "no Secret Service"
  ;;
*)
  echo "unknown case $case" >&2
  exit 2
  ;;
esac

[ $failures -eq 0 ] && echo "PASS: $case"
exit $((failures > 0))
