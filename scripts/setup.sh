#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, from Debian's packages.
# tests/tools/SetupScriptTest.cpp checks that every program the tests and scripts run is here.
# Idempotent: it asks apt only for what is missing, and updates the lists only then.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config python3 python3-minimal
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libplist-dev libplist-utils
  locales
  libpng-dev libjpeg62-turbo-dev pngcheck file libjpeg-turbo-progs
  avahi-daemon avahi-utils dbus dbus-bin dbus-daemon libavahi-client-dev iproute2 util-linux mount socat
  wakeonlan mawk
  libcurl4-openssl-dev zlib1g-dev zlib1g gzip
  clang libclang-rt-14-dev
  protobuf-c-compiler libprotobuf-c-dev protobuf-compiler binutils lld llvm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
