#!/bin/sh
# Runs a command inside a private D-Bus session with a fresh, unlocked gnome-keyring (the
# desktop's Secret Service), under a temporary HOME and XDG folders that are removed afterwards.
#   shell/tests/with-keyring.sh <command> [args...]
set -eu
if [ "$#" -eq 0 ]; then
  echo "usage: $0 <command> [args...]" >&2
  exit 2
fi
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/qb-keyring.XXXXXX")
trap 'rm -rf "$sandbox"' EXIT INT TERM
export HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" \
       XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
status=0
dbus-run-session -- sh -c 'eval "$(printf "\n" | gnome-keyring-daemon --unlock --components=secrets)"; exec "$@"' sh "$@" || status=$?
exit "$status"
