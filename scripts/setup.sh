#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
pkgs=(build-essential cmake pkg-config libxerces-c-dev libcrypto++-dev
      libboost-filesystem-dev libboost-regex-dev libboost-thread-dev libboost-date-time-dev
      libboost-system-dev libboost-stacktrace-dev libgtest-dev libgmock-dev libbenchmark-dev
      uuid-dev libpam0g-dev libspdlog-dev libfmt-dev libprotobuf-dev protobuf-compiler clang
      libclang-rt-14-dev libpam-wrapper libnss-wrapper openssl zip libzmq3-dev nats-server libnats-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "Installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
