#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# This is the only place packages are named; running it again changes nothing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang lld lld-15 libclang-rt-14-dev libfuzzer-14-dev
  # user interface
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-multimedia-dev qt6-websockets-dev
  libvterm-dev libqrencode-dev fonts-dejavu-core libxkbcommon-x11-dev libxcb1-dev
  # service and core
  libsodium-dev nlohmann-json3-dev libtomlplusplus-dev libboost-dev libssl-dev
  libprotobuf-dev protobuf-compiler libspdlog-dev libfmt-dev zlib1g-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth libzbar-dev
  microsocks dante-server tinyproxy stunnel4 openssl python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update
# Proxy and server packages used only by tests must not start system daemons here.
policy=/usr/sbin/policy-rc.d
created_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy"; chmod 755 "$policy"; created_policy=1
fi
trap '[ "$created_policy" = 1 ] && rm -f "$policy"' EXIT
apt-get install -y --no-install-recommends "${missing[@]}"
