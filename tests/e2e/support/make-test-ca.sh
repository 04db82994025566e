#!/usr/bin/env bash
# A throw-away CA and a server certificate for the board-site fixture's host names.
set -euo pipefail
dir=$1
# The fixture's names, and the build's own board host when the test gives it.
names="DNS:board.tuvir.test,DNS:sub.board.tuvir.test,DNS:tuvir.test,DNS:other.test"
[ -n "${TUVIR_E2E_BOARD_HOST:-}" ] && names="$names,DNS:$TUVIR_E2E_BOARD_HOST"
ext="subjectAltName=$names,IP:127.0.0.1
extendedKeyUsage=serverAuth"
cd "$dir"
[ -f server.pem ] && [ -f ext.cnf ] && [ "$(cat ext.cnf)" = "$ext" ] && exit 0
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tuvir Test CA" \
  -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=board.tuvir.test" -keyout server.key \
  -out server.csr 2>/dev/null
printf '%s\n' "$ext" >ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile ext.cnf -out server.pem 2>/dev/null
