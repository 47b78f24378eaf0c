#!/bin/sh
# veyra --set-operator-password: stores only a salted hash in kelmora.ini
# (mode 0600), never echoes or prints the password, refuses an empty one.
# usage: set_operator_password_test.sh VEYRA
set -eu
veyra=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf 'Plant-Pw9\n' | KELMORA_HOME=$home "$veyra" --set-operator-password >"$home/out" 2>&1 ||
    fail "exit status $?: $(cat "$home/out")"
grep -q '^operatorPassword=\$argon2id\$' "$home/kelmora.ini" || fail "no hash stored"
if grep -qi 'plant-pw9' "$home/kelmora.ini" "$home/out"; then fail "password in the clear"; fi
[ "$(stat -c %a "$home/kelmora.ini")" = 600 ] || fail "kelmora.ini is not mode 0600"

before=$(cat "$home/kelmora.ini")
if printf '\n' | KELMORA_HOME=$home "$veyra" --set-operator-password >/dev/null 2>&1; then
    fail "an empty password was accepted"
fi
[ "$(cat "$home/kelmora.ini")" = "$before" ] || fail "a refused password changed the file"
echo "ok"
