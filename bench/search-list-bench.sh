#!/usr/bin/env bash
# How fast the browser page lists search results: the wizard scans the 100,000-file NTFS disk
# of bench/ntfs-bench.sh (built there into WORKDIR) and searches every name, RUNS times.
#
#   bench/search-list-bench.sh [WORKDIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/var/tmp/talvix-bench}
runs=${2:-3}
build=${BUILD:-$here/build}
if [ ! -f "$work/ntfs100k.vmdk" ]; then
  echo "search-list-bench: $work/ntfs100k.vmdk is missing; bench/ntfs-bench.sh builds it" >&2
  exit 1
fi
cmake --build "$build" --target search_list_bench >/dev/null
for round in $(seq "$runs"); do
  "$build/tests/search_list_bench" "$work/ntfs100k.vmdk"
done
