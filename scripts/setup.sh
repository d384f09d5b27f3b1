#!/usr/bin/env bash
# Installs every Debian package that building, testing and running vexa needs.
# Idempotent and non-interactive; returns quickly when everything is present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates
  # core runtime
  libspdlog-dev libfmt-dev libglm-dev nlohmann-json3-dev liblz4-dev libsdl2-dev
  # rendering
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers glslc spirv-tools libstb-dev
  # physics, audio, scripting
  libbullet-dev libbullet-extras-dev libopenal-dev libsndfile1-dev libluajit-5.1-dev
  # networking, http, assets
  libsodium-dev libcpp-httplib-dev libbrotli-dev libassimp-dev libastcenc-dev
  # fonts
  fonts-inter fonts-dejavu-core
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libtbb-dev libenet-dev
  xvfb xauth xdotool curl sox prometheus wrk
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
