#!/usr/bin/env bash
# Times loading the two data formats through the store against `wc -l` on the same file, in the
# same run, and reports peak memory against the file's size.
#   bench/load_bench.sh [--small] [WORK_DIR]      (default WORK_DIR: /tmp/kolvane-bench)
# Files, generated once (seeded, bench/gen_matrix) and kept in WORK_DIR:
#   small (about 3.5 GB): a pair list of 3,000 objects and a converted file of 10,000, each in the
#     plain shape and the varied one;
#   large (about 14 GB more; --small skips them): a pair list of 10,000 objects (100 million lines)
#     and a converted file of 30,000 objects, plain shape.
# Targets: converted file load <= 1.2 x wc -l; pair list read + converted file written <= 6 x wc -l;
# peak memory <= file size + 250 MB. Run it while nothing else loads the machine: the ratios are
# medians of a few runs against wc -l measured between them, with the file in the page cache.
# Environment: KOLVANE_BENCH_BUILD (build folder, default build-bench), KOLVANE_BENCH_SKIP_BUILD=1
# (use the binaries in it as they are), KOLVANE_BENCH_BASELINE (other builds' load_drivers, say of
# older commits, separated by colons: each file is then loaded by each of them too, in turn with
# ours, and reported beside it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
large=1
if [ "${1:-}" = "--small" ]; then
  large=0
  shift
fi
work=${1:-/tmp/kolvane-bench}
build=${KOLVANE_BENCH_BUILD:-$root/build-bench}
baseline=${KOLVANE_BENCH_BASELINE:-}
mkdir -p "$work"

if [ "${KOLVANE_BENCH_SKIP_BUILD:-0}" != 1 ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLVANE_BUILD_TESTS=OFF \
    -DKOLVANE_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target gen_matrix load_driver | grep -v "^\[" || true
fi

generate() { # kind N shape -> path
  local f="$work/$1-$2-$3.csv"
  if [ ! -s "$f" ]; then "$build/bin/gen_matrix" "$1" "$2" "$f.part" "$3" && mv "$f.part" "$f"; fi
  echo "$f"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_wc() { # wall seconds of one wc -l
  local s e
  s=$(date +%s.%N); wc -l "$1" >/dev/null; e=$(date +%s.%N)
  awk -v a="$e" -v b="$s" 'BEGIN{print a-b}'
}

report() { # name file seconds rss_kb wc_seconds limit_ratio
  local size_mb ratio mem_mb over verdict=ok
  size_mb=$(awk -v a="$(stat -c %s "$2")" 'BEGIN{print a/1048576}')
  ratio=$(awk -v a="$3" -v b="$5" 'BEGIN{print a/b}')
  mem_mb=$(awk -v a="$4" 'BEGIN{print a/1024}')
  over=$(awk -v a="$mem_mb" -v b="$size_mb" 'BEGIN{print a-b}')
  awk -v r="$ratio" -v l="$6" -v o="$over" 'BEGIN{exit !((l != "-" && r > l) || o > 250)}' && verdict=OVER
  printf '%-36s file %6.0f MB  wc -l %6.3f s  load %6.3f s  ratio %5.2f x (<= %s)  peak %6.0f MB = file %+5.0f MB (<= +250)  %s\n' \
    "$1" "$size_mb" "$5" "$3" "$ratio" "$6" "$mem_mb" "$over" "$verdict"
}

run_driver() { # driver args... -> "seconds rss_kb"
  local out
  out=$("$@")
  echo "$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$out") $(sed -E 's/.*maxrss_kb=([0-9]+).*/\1/' <<<"$out")"
}

# Loads the file `runs` times, with wc -l before each load: the median of each, the largest peak.
# With a baseline driver, it loads the file right after ours each time (not with --no-lease, which
# older drivers lack).
measure() { # name limit runs driver-args...
  local name=$1 limit=$2 runs=$3 file="" secs=() wcs=() rss=0 r a prev="" s m k
  local -a drivers=() base=() brss=()
  shift 3
  for a in "$@"; do # the file is the argument after the format's name
    if [ "$prev" = pairs ] || [ "$prev" = converted ]; then file=$a; fi
    prev=$a
  done
  [ -n "$baseline" ] && [ "$1" != --no-lease ] && IFS=: read -r -a drivers <<<"$baseline"
  for ((k = 0; k < ${#drivers[@]}; k++)); do
    base[k]=""
    brss[k]=0
  done
  cat "$file" >/dev/null # into the page cache
  for ((i = 0; i < runs; i++)); do
    wcs+=("$(time_wc "$file")")
    read -r s m <<<"$(run_driver "$build/bin/load_driver" "$@")"
    secs+=("$s")
    [ "$m" -gt "$rss" ] && rss=$m
    for ((k = 0; k < ${#drivers[@]}; k++)); do
      read -r s m <<<"$(run_driver "${drivers[k]}" "$@")"
      base[k]+="$s "
      [ "$m" -gt "${brss[k]}" ] && brss[k]=$m
    done
  done
  wcs+=("$(time_wc "$file")")
  local wc_median
  wc_median=$(printf '%s\n' "${wcs[@]}" | median)
  report "$name" "$file" "$(printf '%s\n' "${secs[@]}" | median)" "$rss" "$wc_median" "$limit"
  for ((k = 0; k < ${#drivers[@]}; k++)); do
    report "  baseline $((k + 1))" "$file" "$(tr ' ' '\n' <<<"${base[k]}" | grep . | median)" "${brss[k]}" \
      "$wc_median" "$limit"
  done
}

out="$work/out-converted.csv"
for shape in plain varied; do
  p=$(generate pairs 3000 $shape)
  c=$(generate converted 10000 $shape)
  measure "pair list N=3000 $shape (load+write)" 6 5 pairs "$p" "$out"
  measure "converted N=10000 $shape (load)" 1.2 5 converted "$c"
  # The same file where no lease can be had (another user's file): read whole instead of mapped.
  [ "$shape" = plain ] && measure "converted N=10000 $shape, no lease (load)" - 5 --no-lease converted "$c"
done
if [ "$large" = 1 ]; then
  p=$(generate pairs 10000 plain)
  c=$(generate converted 30000 plain)
  measure "pair list N=10000 plain (load+write)" 6 3 pairs "$p" "$out"
  measure "converted N=30000 plain (load)" 1.2 3 converted "$c"
fi
rm -f "$out"
