#!/usr/bin/env bash
# The credential vault against a real Secret Service. In a private session bus with its own
# gnome-keyring (unlocked, in a temporary home), the development flavour seals a text in one process
# and opens it in a second; the key lives in the keyring and nowhere in the profile. The release
# flavour answers every request as unavailable, and so does the development flavour once the
# keyring is locked or when there is no session bus at all. Every step is time-bounded.
#
#   vault_keyring.sh <release probe> <development probe> <credential identifier>
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/run" "$work/profile" "$work/other"
  chmod 700 "$work/run"
  export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config" \
    XDG_RUNTIME_DIR="$work/run" WORK="$work"
  unset DBUS_SESSION_BUS_ADDRESS
  exec timeout 100 dbus-run-session -- "$0" --inside "$@"
fi
shift
release=$1
development=$2
identifier=$3
profile=$(cd "$WORK/profile" && pwd -P)

failures=0
check() {  # check <what> <expected line> <actual line>
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1"
    echo "  expected: $2"
    echo "  got:      $3"
    failures=$((failures + 1))
  fi
}
probe() { timeout 30 "$@"; }

unavailable='{"ok":false,"error":"Protected credential storage is unavailable."}'
unlock='{"ok":false,"error":"The stored credential could not be unlocked."}'

# The keyring of this session: its password is only for this throwaway home.
printf 'vault-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$WORK/keyring.log" 2>&1 &
keyring=$!
trap 'kill "$keyring" 2>/dev/null || true' EXIT
if ! timeout 20 gdbus wait --session --timeout 20 org.freedesktop.secrets; then
  echo "FAILED: gnome-keyring did not come up"
  cat "$WORK/keyring.log"
  exit 1
fi
secrets() { timeout 20 gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "$@"; }

check "release flavour: available is unavailable" "$unavailable" \
  "$(probe "$release" "$profile" '{"kind":"available"}')"
check "release flavour: encrypt is unavailable" "$unavailable" \
  "$(probe "$release" "$profile" '["encrypt","x"]')"

check "available before the first seal" '{"ok":true,"value":{"available":true,"kind":"available"}}' \
  "$(probe "$development" "$profile" '["available"]')"

sealed_line=$(probe "$development" "$profile" '{"kind":"encrypt","plaintext":"correct horse ✓"}')
sealed=$(printf '%s' "$sealed_line" | sed -n 's/^{"ok":true,"value":{"kind":"encrypt","sealedBase64":"\([A-Za-z0-9+\/=]*\)"}}$/\1/p')
check "encrypt answers a sealed text" "yes" "$([ -n "$sealed" ] && echo yes || echo "no: $sealed_line")"

check "a second process opens it" '{"ok":true,"value":{"kind":"decrypt","plaintext":"correct horse ✓"}}' \
  "$(probe "$development" "$profile" "{\"kind\":\"decrypt\",\"sealedBase64\":\"$sealed\"}")"

# One byte of the ciphertext changed (a letter in the middle of the Base64 text).
position=30
replacement=A
[ "${sealed:$position:1}" = A ] && replacement=B
tampered="${sealed:0:$position}$replacement${sealed:$((position + 1))}"
check "a tampered sealed text does not open" "$unlock" \
  "$(probe "$development" "$profile" "{\"kind\":\"decrypt\",\"sealedBase64\":\"$tampered\"}")"

check "the key lives in the keyring: one item for the vault" "1" \
  "$(secrets --method org.freedesktop.Secret.Service.SearchItems "{'service': '$identifier'}" | grep -o "/org/freedesktop/secrets/collection/[^']*" | wc -l)"
check "nothing is written into the profile" "" "$(find "$profile" -mindepth 1)"

# Locking needs no prompt; from then on the vault must answer at once, without asking anyone.
collection=$(secrets --method org.freedesktop.Secret.Service.ReadAlias default | grep -o "/org/freedesktop/secrets/collection/[^']*")
secrets --method org.freedesktop.Secret.Service.Lock "['$collection']" >/dev/null
check "locked keyring: available is false" '{"ok":true,"value":{"available":false,"kind":"available"}}' \
  "$(probe "$development" "$profile" '["available"]')"
check "locked keyring: decrypt is unavailable" "$unavailable" \
  "$(probe "$development" "$profile" "[\"decrypt\",\"$sealed\"]")"

check "no session bus: encrypt is unavailable" "$unavailable" \
  "$(DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" probe "$development" "$profile" '["encrypt","x"]')"

[ "$failures" -eq 0 ]
