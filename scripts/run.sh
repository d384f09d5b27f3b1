#!/usr/bin/env bash
# Installs what is missing, builds vexa (release preset, build/) and runs the
# demo project. Without a display the engine runs headless for a few seconds.
# Extra arguments go to the engine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

JOBS="${JOBS:-$(nproc)}"
cmake --preset release
cmake --build --preset release -j "$JOBS"

ENGINE=build/bin/vexa
PROJECT=projects/DemoGame/DemoGame.vexaproj
if [ ! -x "$ENGINE" ]; then
  echo "run: the engine executable is not built yet; the core libraries built, and their tests run with scripts/test.sh."
  exit 0
fi

args=(--project="$PWD/$PROJECT")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found, running the demo project headless for 300 frames"
  args+=(--headless --frames=300)
fi
exec "$ENGINE" "${args[@]}" "$@"
