#!/usr/bin/env bash
# Times loading the two data formats through the store against `wc -l` on the same file, in the
# same run, and reports peak memory against the file's size.
#   bench/load_bench.sh [WORK_DIR]      (default /tmp/kolvane-bench; needs about 2.5 GB free)
# Targets: converted file load <= 3 x wc -l; pair list load + converted write <= 12 x wc -l;
# peak memory <= file size + 250 MB. The converted file is also loaded without a lease (read whole
# into memory, as another user's file is), for comparison.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/kolvane-bench}
build="$root/build-bench"
mkdir -p "$work"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLVANE_BUILD_TESTS=OFF \
  -DKOLVANE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target gen_matrix load_driver | grep -v "^\[" || true

pairs="$work/pairs-3000.csv"
conv="$work/converted-10000.csv"
[ -s "$pairs" ] || "$build/bin/gen_matrix" pairs 3000 "$pairs"
[ -s "$conv" ] || "$build/bin/gen_matrix" converted 10000 "$conv"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_wc() { # median wall seconds of wc -l over 5 runs (file already in the page cache)
  for _ in 1 2 3 4 5; do
    s=$(date +%s.%N); wc -l "$1" >/dev/null; e=$(date +%s.%N)
    awk -v a="$e" -v b="$s" 'BEGIN{print a-b}'
  done | median
}
run_driver() { # median seconds and the largest peak RSS over 3 runs
  local out secs=() rss=0
  for _ in 1 2 3; do
    out=$("$build/bin/load_driver" "$@")
    secs+=("$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$out")")
    r=$(sed -E 's/.*maxrss_kb=([0-9]+).*/\1/' <<<"$out")
    [ "$r" -gt "$rss" ] && rss=$r
  done
  echo "$(printf '%s\n' "${secs[@]}" | median) $rss"
}

report() { # name file seconds rss_kb wc_seconds limit_ratio
  local size_mb ratio mem_mb over
  size_mb=$(awk -v a="$(stat -c %s "$2")" 'BEGIN{print a/1048576}')
  ratio=$(awk -v a="$3" -v b="$5" 'BEGIN{print a/b}')
  mem_mb=$(awk -v a="$4" 'BEGIN{print a/1024}')
  over=$(awk -v a="$mem_mb" -v b="$size_mb" 'BEGIN{print a-b}')
  printf '%-34s file %6.0f MB  wc -l %6.3f s  load %6.3f s  ratio %5.2f x (target <= %s x)  peak %6.0f MB = file %+5.0f MB (target <= +250)\n' \
    "$1" "$size_mb" "$5" "$3" "$ratio" "$6" "$mem_mb" "$over"
}

cat "$pairs" "$conv" >/dev/null # warm the page cache for both
read -r ps prss < <(run_driver pairs "$pairs" "$work/out-converted.csv")
pwc=$(time_wc "$pairs")
read -r cs crss < <(run_driver converted "$conv")
# The same file where no lease can be had (another user's file): read whole instead of mapped.
read -r ws wrss < <(run_driver --no-lease converted "$conv")
cwc=$(time_wc "$conv")
report "pair list N=3000 (load + write)" "$pairs" "$ps" "$prss" "$pwc" 12
report "converted file N=10000 (load)" "$conv" "$cs" "$crss" "$cwc" 3
report "converted file, no lease (load)" "$conv" "$ws" "$wrss" "$cwc" "-"
