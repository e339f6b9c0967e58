#!/usr/bin/env bash
# Fails when an include runs upward between the libraries of the Layout:
#   platform <- coreutils <- stream <- messaging <- config <- core
#            <- orders, limits, tables, users, usersetup <- plvsource
# The stand-in daemon (qzmd/) sits above messaging/ and below nothing: it may include
# messaging/ and what lies below it, and no file outside qzmd/ includes qzmd/.
# A folder's tests, tools and benchmarks count as the folder; bench/ may include anything
# but qzmd/.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A rank=(
  [platform]=0 [coreutils]=1 [stream]=2 [messaging]=3 [qzmd]=3 [config]=4 [core]=5
  [orders]=6 [limits]=6 [tables]=6 [users]=6 [usersetup]=6 [plvsource]=7 [bench]=8
)

failed=0
while IFS= read -r line; do
  file=${line%%:*}
  rest=${line#*:}
  num=${rest%%:*}
  text=${rest#*:}
  from=${file%%/*}
  to=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([A-Za-z0-9_]+)\/.*/\1/' <<<"$text")
  [[ -n ${rank[$from]:-} && -n ${rank[$to]:-} ]] || continue
  [[ $from == "$to" ]] && continue
  why=""
  if [[ $to == qzmd ]]; then
    why="qzmd/ is included by nothing outside it"
  elif (( ${rank[$to]} > ${rank[$from]} )); then
    why="$to/ lies above $from/"
  fi
  if [[ -n $why ]]; then
    echo "$file:$num: upward include ($why):$text" >&2
    failed=1
  fi
done < <(git grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]+/' -- '*.h' '*.hpp' '*.cpp' '*.c')

# The same order for the libraries each folder's CMakeLists.txt links.
for cm in */CMakeLists.txt; do
  from=${cm%%/*}
  [[ -n ${rank[$from]:-} ]] || continue
  for dep in $(sed -nE 's/^[[:space:]]*qz_library\([A-Za-z0-9_]+[[:space:]]+DEPS[[:space:]]+([^)]*)\).*/\1/p' "$cm"); do
    [[ $dep == qzmdlib ]] && dep=qzmd
    [[ -n ${rank[$dep]:-} && $dep != "$from" ]] || continue
    if [[ $dep == qzmd ]] || (( ${rank[$dep]} > ${rank[$from]} )); then
      echo "$cm: $from links $dep, which lies above it" >&2
      failed=1
    fi
  done
done

if (( failed )); then
  echo "check_layering: upward includes found" >&2
  exit 1
fi
echo "check_layering: no upward include"
