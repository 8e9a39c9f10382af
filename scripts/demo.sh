#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds, and runs the demo: the tool's
# real window over a simulated stick. With a display it opens the window and a small
# bench to plug the stick and inject faults; without one it runs a whole update
# headless and writes a PNG of the window at its result.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
demo=build/apps/parvo-update-demo/parvo-update-demo
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$demo" "$@"
else
  exec "$demo" --headless "$@"
fi
