#!/usr/bin/env bash
# Runs a command in mount and network namespaces of its own, inside a private desktop session:
#   - only a loopback interface, so fixtures may listen on the standard ports (443),
#   - a private /tmp (the single-instance socket and the X sockets are the test's alone),
#   - /etc/hosts with the board-site fixture's names on 127.0.0.1 (and $TUVIR_E2E_BOARD_HOST, the
#     build's own board host, when set),
#   - the system CA bundle plus the fixture's test CA, so WebKit trusts the fixture's HTTPS.
# The machine's files are not changed. Needs root (or user namespaces). Options before "--" go to
# desktop-session.sh (for instance --no-keyring, for a test that brings a Secret Service of its own).
#
#   isolated.sh <work-dir> [session options] -- command [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1; shift
session=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do session+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift

if [ -z "${TUVIR_ISOLATED:-}" ]; then
  mkdir -p "$work"
  bash "$here/make-test-ca.sh" "$work" >/dev/null
  {
    echo "127.0.0.1 localhost"
    for h in board.tuvir.test sub.board.tuvir.test tuvir.test other.test ${TUVIR_E2E_BOARD_HOST:-}; do
      echo "127.0.0.1 $h"
    done
    echo "::1 localhost ip6-localhost"
  } >"$work/hosts"
  cat /etc/ssl/certs/ca-certificates.crt "$work/ca.pem" >"$work/ca-bundle.crt"
  export TUVIR_ISOLATED=1 TUVIR_E2E_WORK=$work
  exec unshare -m -n --propagation private -- "$0" "$work" "${session[@]}" -- "$@"
fi

ip link set lo up
# GLib's resolver asks with AI_ADDRCONFIG, which finds no IPv4 name while 127.0.0.1 is the only
# address: a documentation address beside it lets the fixture's names resolve.
ip addr add 192.0.2.1/32 dev lo
mount --bind "$work/hosts" /etc/hosts
mount --bind "$work/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt
# A fresh /tmp, with the folders of the old one (a checkout or a build tree may live there) bound
# back in; only the sockets the tests must not share stay out.
# Mounts are private to this namespace, so parallel tests can share the mount point.
old_tmp=/run/tuvir-e2e-old-tmp
mkdir -p "$old_tmp"
mount --bind /tmp "$old_tmp"
mount -t tmpfs -o mode=1777 tmpfs /tmp
for entry in "$old_tmp"/* "$old_tmp"/.[!.]*; do
  name=${entry##*/}
  [ -d "$entry" ] && [ ! -L "$entry" ] || continue
  case "$name" in .X11-unix | .ICE-unix) continue ;; esac
  mkdir -p "/tmp/$name"
  # Other tests make and remove folders in /tmp while this runs: one that is gone by now is skipped.
  if ! mount --bind "$entry" "/tmp/$name" 2>/dev/null; then
    if [ -d "$entry" ]; then mount --bind "$entry" "/tmp/$name"; fi
    rmdir "/tmp/$name" 2>/dev/null || true
  fi
done
exec "$here/../../support/desktop-session.sh" "${session[@]}" -- "$@"
