#!/usr/bin/env bash
# A throw-away CA and a server certificate for the board-site fixture's host names.
set -euo pipefail
dir=$1
[ -f "$dir/server.pem" ] && exit 0
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tuvir Test CA" \
  -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=board.tuvir.test" -keyout server.key \
  -out server.csr 2>/dev/null
printf 'subjectAltName=DNS:board.tuvir.test,DNS:sub.board.tuvir.test,DNS:tuvir.test,DNS:other.test,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile ext.cnf -out server.pem 2>/dev/null
