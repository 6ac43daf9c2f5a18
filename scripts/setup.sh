#!/usr/bin/env bash
# Installs what the build, the tests and the tools need on a fresh Debian 12 machine.
# Runs `apt-get update` once, and only when a package is missing.
set -euo pipefail

packages=(
  cmake
  make
  g++
  g++-multilib
  qemu-user
  g++-mingw-w64-i686
  binutils-mingw-w64-i686
  g++-mingw-w64-x86-64
  binutils-mingw-w64-x86-64
  wine64
  wine32:i386
  python3
  googletest
  libbenchmark-dev
  libsqlite3-dev
  liblmdb-dev
  libcli11-dev
  nlohmann-json3-dev
  clang
  libclang-rt-14-dev
)

# The shipped 32-bit DLL runs its suites under 32-bit wine, which Debian packages for i386.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
