#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev lld python3
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libplist-dev libcurl4-openssl-dev libssl-dev libmbedtls-dev libffi-dev libcpp-httplib-dev
  zlib1g-dev libzip-dev libpcre2-dev libpsl-dev
  libvips-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  libopencore-amrnb-dev libmp3lame-dev libsqlite3-dev libfontconfig-dev fonts-dejavu-core
  ca-certificates openssl tzdata
  zip unzip
  curl time
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
