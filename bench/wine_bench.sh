#!/usr/bin/env bash
# The Windows build under Wine beside the Linux build, in one run, on the same files:
#   load:  kolvane-query distance on a converted file of 10,000 objects (about 660 MB, in the page
#          cache), the whole process timed, median of RUNS, both plain and varied shapes;
#   rank:  rank_driver, the median time of one ranking of 100,000 generated names.
# Prints each figure and the ratio Wine / Linux. Wine is not Windows: the ratio says what the
# Windows build costs under Wine on this machine, not what it costs on Windows.
#   bench/wine_bench.sh [WORK_DIR]      (default /tmp/kolvane-bench)
# Needs scripts/windows-build and the Linux reference build of scripts/check-windows query
# (build-windows/linux-reference, with kolvane-query, gen_matrix and rank_driver).
set -euo pipefail
source "$(dirname "$0")/../scripts/windows-common.sh"
work=${1:-/tmp/kolvane-bench}
runs=${RUNS:-3}
linux=$build/linux-reference/bin
win=$build/bin
mkdir -p "$work"
wine_init

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
seconds() { # command... -> wall seconds
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  e=$(date +%s.%N)
  awk -v a="$e" -v b="$s" 'BEGIN{printf "%.3f\n", a-b}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }

wine "$win/kolvane-query.exe" --version >/dev/null 2>&1 # Wine's own start-up, once, before timing
for shape in plain varied; do
  dir=$work/wine-converted-10000-$shape
  mkdir -p "$dir"
  [ -s "$dir/FormatedVardel.csv" ] || "$linux/gen_matrix" converted 10000 "$dir/FormatedVardel.csv" "$shape"
  first=$(head -1 "$dir/FormatedVardel.csv" | cut -d';' -f1)
  second=$(sed -n 2p "$dir/FormatedVardel.csv" | cut -d';' -f1)
  cat "$dir/FormatedVardel.csv" >/dev/null
  l=() w=() c=()
  for _ in $(seq "$runs"); do
    c+=("$(seconds wc -l "$dir/FormatedVardel.csv")")
    l+=("$(seconds "$linux/kolvane-query" --data-dir "$dir" distance "$first" "$second")")
    w+=("$(seconds wine "$win/kolvane-query.exe" --data-dir "$(winepath -w "$dir")" distance "$first" "$second")")
  done
  lm=$(printf '%s\n' "${l[@]}" | median)
  wm=$(printf '%s\n' "${w[@]}" | median)
  cm=$(printf '%s\n' "${c[@]}" | median)
  echo "load converted 10,000 ($shape): Linux $lm s, Wine $wm s, ratio Wine/Linux $(ratio "$wm" "$lm") (wc -l $cm s; Linux/wc $(ratio "$lm" "$cm"), Wine/wc $(ratio "$wm" "$cm"))"
done
lr=$("$linux/rank_driver" 100000 5)
wr=$(wine "$win/rank_driver.exe" 100000 5 | tr -d '\r')
echo "rank 100,000 names: Linux $lr ms, Wine $wr ms, ratio Wine/Linux $(ratio "$wr" "$lr")"
