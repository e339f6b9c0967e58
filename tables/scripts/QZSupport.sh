#!/bin/sh
# Support log collection: packs the server's folders into one zip archive.
# Usage: QZSupport.sh <archive> <log folder> <data-file folder> <configuration folder>
#        <audit-file folder> <Palv-server configuration folder> <QV configuration folder>
#        <ZQ configuration folder> <bin folder> [-m <gate prefix>] [-d <count>]
# Empty folder arguments are left out. With -d only the files of the last <count> days are
# taken from the log-file and audit-file folders. The server runs this script without a shell
# around it; every value arrives as its own argument and is only ever quoted here.
umask 027
if [ "$#" -lt 9 ]; then
  echo "QZSupport.sh: expected the archive and eight folders, got $# arguments" >&2
  exit 2
fi
archive=$1; logs=$2; dat=$3; cfg=$4; audit=$5; palv=$6; qv=$7; zq=$8; bin=$9
shift 9
prefix=""; days=""
while [ "$#" -gt 0 ]; do
  case "$1" in
    -m) prefix=$2; shift 2 ;;
    -d) days=$2; shift 2 ;;
    *) echo "QZSupport.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
case "$days" in
  ''|*[!0-9-]*) days="" ;;
esac
echo "Collecting into $archive"
[ -n "$prefix" ] && echo "Gate prefix: $prefix"
rm -f -- "$archive"
list=$(mktemp) || exit 1
trap 'rm -f -- "$list"' EXIT
for folder in "$logs" "$dat" "$cfg" "$audit" "$palv" "$qv" "$zq"; do
  [ -n "$folder" ] && [ -d "$folder" ] || continue
  if [ -n "$days" ] && { [ "$folder" = "$logs" ] || [ "$folder" = "$audit" ]; }; then
    find "$folder" -type f -mtime "-$days" ! -name '*__clt.zip' -print >>"$list"
  else
    find "$folder" -type f ! -name '*__clt.zip' -print >>"$list"
  fi
done
if [ ! -s "$list" ]; then
  echo "Nothing to collect"
  # An empty archive still tells the requester that the collection ran.
  printf 'PK\005\006\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' >"$archive"
  exit 0
fi
zip -q -@ "$archive" <"$list"
status=$?
echo "zip ended with $status"
exit "$status"
