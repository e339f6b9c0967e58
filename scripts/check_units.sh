#!/usr/bin/env bash
# Checks the systemd units as an install fills them in, with the programs of a build folder:
# "systemd-analyze verify" has nothing to say about them, and "systemd-analyze security" rates
# each at most 3.0 ("OK"); prints both ratings.
#   check_units.sh <build folder>
set -euo pipefail
build=$(cd "${1:?usage: check_units.sh <build folder>}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
ln -s "$build/plvsource/palvoren" "$build/qzmd/qzmd" "$build/platform/qzreg" "$tmp/bin/"
for unit in qzmd palvoren; do
  sed "s|@bindir@|$tmp/bin|g" "$src/systemd/$unit.service.in" >"$tmp/$unit.service"
done
if ! said=$(cd "$tmp" && systemd-analyze verify qzmd.service palvoren.service 2>&1) || [ -n "$said" ]; then
  echo "systemd-analyze verify: $said"
  exit 1
fi
for unit in qzmd palvoren; do
  rating=$(systemd-analyze security --offline=yes "$tmp/$unit.service" | tail -1)
  echo "$rating"
  score=$(grep -oE '[0-9]+\.[0-9]+' <<<"$rating" | head -1)
  if ! awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 3.0) }'; then
    echo "$unit.service: exposure ${score:-unknown} is above 3.0"
    exit 1
  fi
done
