#!/usr/bin/env bash
# Runs a command in network and mount namespaces of its own: only a loopback interface, so the
# fixture may listen on the standard ports 80 and 443; the fixture's host names on 127.0.0.1; the
# system CA bundle plus the fixture's test CA. The machine's files are not changed. Needs root.
#
#   feed_netns.sh <work-dir> -- command [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1; shift
[ "$1" = "--" ] && shift

if [ -z "${TUVIR_FEED_NETNS:-}" ]; then
  mkdir -p "$work"
  bash "$here/../e2e/support/make-test-ca.sh" "$work" >/dev/null
  printf '127.0.0.1 localhost board.tuvir.test\n::1 localhost\n' >"$work/hosts"
  cat /etc/ssl/certs/ca-certificates.crt "$work/ca.pem" >"$work/ca-bundle.crt"
  export TUVIR_FEED_NETNS=1 TUVIR_FEED_WORK=$work
  exec unshare -m -n --propagation private -- "$0" "$work" -- "$@"
fi

ip link set lo up
mount --bind "$work/hosts" /etc/hosts
mount --bind "$work/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt
exec "$@"
