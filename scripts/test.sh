#!/usr/bin/env bash
# Installs what is missing, builds vexa (release preset, build/) and runs every
# test through CTest; then builds the fuzz and bad-input tests under the
# Address/UndefinedBehavior sanitizers (build-asan-fuzz/) and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

JOBS="${JOBS:-$(nproc)}"
export VK_INSTANCE_LAYERS="${VK_INSTANCE_LAYERS:-VK_LAYER_KHRONOS_validation}"

cmake --preset release
cmake --build --preset release -j "$JOBS"
ctest --preset release -j "$JOBS"

if [ "${VEXA_SKIP_SANITIZERS:-0}" != "1" ]; then
  cmake --preset asan-fuzz
  cmake --build --preset asan-fuzz -j "$JOBS" --target vexa_fuzz
  ctest --preset asan-fuzz -j "$JOBS" -L fuzz --no-tests=ignore
fi
