#!/usr/bin/env bash
# Installs what is missing, builds the Release tree, starts the service in the
# background and then the Harrowin window (under a virtual display when none is set).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release
# Only the two programs (and the modules they load); the benchmarks build
# with the whole tree.
cmake --build --preset release -j "$(nproc)" --target Harrowin service

bin=build/release/bin
"$bin/service" &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true' EXIT

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$bin/Harrowin" "$@"
else
  xvfb-run -a "$bin/Harrowin" "$@"
fi
