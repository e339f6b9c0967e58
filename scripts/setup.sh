#!/usr/bin/env bash
# Installs the Debian packages that building and running palvoren need, when any is missing;
# with --tests also those of the tests, the sanitizer builds, the fuzz targets and the
# benchmarks (scripts/test.sh, scripts/bench_messaging.sh).
set -euo pipefail
pkgs=(build-essential cmake libxerces-c-dev libcrypto++-dev
      libboost-filesystem-dev libboost-regex-dev libboost-thread-dev libboost-date-time-dev
      libboost-system-dev libboost-stacktrace-dev uuid-dev libpam0g-dev libsystemd-dev zip)
case "${1:-}" in
  --tests)
    pkgs+=(pkg-config libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev libfmt-dev libprotobuf-dev
           protobuf-compiler clang libclang-rt-14-dev libpam-wrapper libnss-wrapper openssl libzmq3-dev
           nats-server libnats-dev systemd dbus-daemon tshark logrotate) ;;
  "") ;;
  *) echo "usage: setup.sh [--tests]" >&2; exit 2 ;;
esac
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
