#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up, so nothing it sends
# can leave the machine and its ports cannot collide with anything else.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  exec unshare -n bash -c 'ip link set lo up && exec "$@"' netns "$@"
fi
exec unshare -rn bash -c 'ip link set lo up && exec "$@"' netns "$@"
