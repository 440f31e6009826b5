#!/usr/bin/env bash
# Checks that two builds of kolvane-query give the same bytes: every converted file they write and
# every output of every command (standard output, standard error, exit code), on generated data of
# varied shapes and on small hand-written files of the formats' corners.
#
#   bench/same_output.sh OLD_BIN_DIR NEW_BIN_DIR [WORK_DIR]
#
# OLD_BIN_DIR and NEW_BIN_DIR hold a kolvane-query each; gen_matrix (a build with
# -DKOLVANE_BUILD_BENCH=ON) is taken from NEW_BIN_DIR, else OLD_BIN_DIR. WORK_DIR (default: a new
# folder under /tmp, removed when everything is the same) keeps the data and both sides' outputs:
# WORK_DIR/in/SHAPE is a shape's folder as generated, WORK_DIR/old/SHAPE and WORK_DIR/new/SHAPE the
# same folder after each build ran in it, with its transcript (each command, then its standard
# output, standard error and exit code, each led by its length).
#
# Each shape's folder is copied for each build, which runs in it the same commands with relative
# paths: the first load (a pair list is converted, and FormatedVardel.csv written), `convert`, `search`
# (and --exact, and --all) for texts taken from the data and a fixed list (Latin, Cyrillic, the wrong
# keyboard layout, shortened words, slips, IDs, empty), `distances` with every --digits value,
# `distance`, --reread, and the usage errors. Then every file in the two folders is compared with cmp
# (the folder's record .kolvane with its device, inode and time fields left out), and so are the
# transcripts. One line per shape, a summary; exit status 1 when anything differs, 2 on a usage error.
#
# The big shapes are large enough that the store takes its two-thread paths (StoreTuning: from
# 4 MiB read, and from an N x N table of 4 MiB written); three shapes run again with KOLVANE_SIMD set
# to scalar and sse2. About two minutes on two cores. SAME_OUTPUT_ONLY=REGEX runs only the shapes
# whose names match.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: bench/same_output.sh OLD_BIN_DIR NEW_BIN_DIR [WORK_DIR]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v python3 >/dev/null; then
  echo "same_output: needs python3" >&2
  exit 2
fi
old_bin=$(cd "$1" && pwd)
new_bin=$(cd "$2" && pwd)
for bin in "$old_bin" "$new_bin"; do
  if [ ! -x "$bin/kolvane-query" ]; then
    echo "same_output: no kolvane-query in $bin" >&2
    exit 2
  fi
done
gen_matrix=$new_bin/gen_matrix
[ -x "$gen_matrix" ] || gen_matrix=$old_bin/gen_matrix
if [ ! -x "$gen_matrix" ]; then
  echo "same_output: no gen_matrix in $new_bin or $old_bin (configure with -DKOLVANE_BUILD_BENCH=ON)" >&2
  exit 2
fi
if [ $# -eq 3 ]; then
  work=$3
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  remove_work=0
else
  work=$(mktemp -d /tmp/kolvane-same-output.XXXXXX)
  remove_work=1
fi
rm -rf "$work/in" "$work/old" "$work/new" "$work/tally"
mkdir -p "$work/in" "$work/old" "$work/new"
data_py=(python3 "$here/same_output_data.py")
started=$SECONDS

# Both builds run with the same environment: UTF-8 arguments, no user data folder of the caller's,
# the processor's own scan path unless a shape sets KOLVANE_SIMD.
export LC_ALL=C.UTF-8
export XDG_DATA_HOME=$work/no-user-data
unset KOLVANE_SIMD

# ---------------------------------------------------------------------------------------------------
# The shapes: WORK_DIR/in/SHAPE/data is the data folder. A shape's level is full (every text) or
# light (the first texts: for the same names as a full shape in other bytes); its environment is
# set for the commands.

shapes=()
declare -A shape_env=() shape_level=()
add_shape() { # NAME [full|light [ENV=VALUE]]
  if [ -n "${SAME_OUTPUT_ONLY:-}" ] && ! [[ $1 =~ $SAME_OUTPUT_ONLY ]]; then return 0; fi
  shapes+=("$1")
  shape_level[$1]=${2:-full}
  shape_env[$1]=${3:-}
}

gen=$work/in/.gen
mkdir -p "$gen"
"$gen_matrix" pairs 40 "$gen/plain-pairs" plain
"$gen_matrix" pairs 60 "$gen/varied-pairs" varied
"$gen_matrix" converted 50 "$gen/plain-converted" plain
"$gen_matrix" converted 60 "$gen/varied-converted" varied
"$gen_matrix" pairs 250 "$gen/varied-pairs-big" varied
"$gen_matrix" converted 1000 "$gen/varied-converted-big" varied

reshaped() { # NAME pairs|converted SOURCE ALPHABET DECIMAL ENCODING EOL [LEVEL]
  local file=Vardel.csv
  [ "$2" = pairs ] || file=FormatedVardel.csv
  mkdir -p "$work/in/$1/data"
  "${data_py[@]}" reshape "$2" "$4" "$5" "$6" "$7" "$gen/$3" "$work/in/$1/data/$file"
  add_shape "$1" "${8:-full}"
}

# Short names of two stems (Cyrillic and Latin), six-digit IDs, distances of 3 to 5 characters.
reshaped plain-cp1251-crlf pairs plain-pairs keep keep cp1251 crlf
reshaped plain-cp1251-lf pairs plain-pairs keep keep cp1251 lf light
reshaped plain-cp1251-crcrlf pairs plain-pairs keep keep cp1251 crcrlf light
reshaped plain-cp1251-mixed-ends pairs plain-pairs keep keep cp1251 mixed light
reshaped plain-utf8-crlf pairs plain-pairs keep keep utf8 crlf
reshaped plain-utf8-lf pairs plain-pairs keep keep utf8 lf light
reshaped plain-utf8bom-crlf pairs plain-pairs keep keep utf8bom crlf
reshaped plain-utf8bom-crcrlf pairs plain-pairs keep keep utf8bom crcrlf light
reshaped plain-point-cp1251-crlf pairs plain-pairs keep point cp1251 crlf
reshaped plain-point-utf8bom-lf pairs plain-pairs keep point utf8bom lf light
reshaped plain-latin-cp1251-crlf pairs plain-pairs latin keep cp1251 crlf
reshaped plain-latin-utf8bom-lf pairs plain-pairs latin point utf8bom lf
reshaped plain-cyrillic-cp1251-lf pairs plain-pairs cyrillic keep cp1251 lf
reshaped plain-cyrillic-utf8-crlf pairs plain-pairs cyrillic keep utf8 crlf
# Names of one letter to about a hundred characters in either alphabet or both, IDs of 2 to 9
# characters, distances of 1 to 7 characters with a comma, a point or no decimals.
reshaped varied-cp1251-crlf pairs varied-pairs keep keep cp1251 crlf
reshaped varied-cp1251-crcrlf pairs varied-pairs keep keep cp1251 crcrlf light
reshaped varied-utf8-lf pairs varied-pairs keep keep utf8 lf
reshaped varied-utf8bom-crlf pairs varied-pairs keep keep utf8bom crlf
reshaped varied-utf8bom-mixed-ends pairs varied-pairs keep keep utf8bom mixed light
reshaped varied-comma-cp1251-lf pairs varied-pairs keep comma cp1251 lf light
reshaped varied-point-utf8-crcrlf pairs varied-pairs keep point utf8 crcrlf light
reshaped varied-latin-utf8bom-crlf pairs varied-pairs latin keep utf8bom crlf
reshaped varied-cyrillic-cp1251-crlf pairs varied-pairs cyrillic keep cp1251 crlf
# Converted files given as the data.
reshaped converted-plain-cp1251-crlf converted plain-converted keep keep cp1251 crlf
reshaped converted-plain-point-cp1251-lf converted plain-converted keep point cp1251 lf light
reshaped converted-varied-utf8bom-lf converted varied-converted keep keep utf8bom lf
reshaped converted-varied-utf8-crcrlf converted varied-converted keep keep utf8 crcrlf light
reshaped converted-varied-cyrillic-cp1251-mixed-ends converted varied-converted cyrillic keep cp1251 mixed
# Big: a 47 MB pair list (two threads reading it, an 850 x 850 table of 5 MB written by two), a
# 7 MB UTF-8 pair list, a 5 MB converted file, and 1,000 objects given by 3,000 lines (an N x N table
# written by two threads from a small file).
mkdir -p "$work/in/big-plain-cp1251-crlf/data"
"$gen_matrix" pairs 850 "$work/in/big-plain-cp1251-crlf/data/Vardel.csv" plain
add_shape big-plain-cp1251-crlf
reshaped big-varied-utf8-lf pairs varied-pairs-big keep keep utf8 lf
reshaped big-converted-varied-utf8bom-crlf converted varied-converted-big keep keep utf8bom crlf
mkdir -p "$work/in/big-sparse-cp1251-lf/data"
"${data_py[@]}" sparse 1000 "$work/in/big-sparse-cp1251-lf/data/Vardel.csv"
add_shape big-sparse-cp1251-lf
# The same bytes on the 16-byte and the byte-by-byte scans.
for simd in sse2 scalar; do
  for base in big-varied-utf8-lf big-converted-varied-utf8bom-crlf varied-utf8bom-mixed-ends; do
    cp -a "$work/in/$base" "$work/in/$base-$simd"
    add_shape "$base-$simd" light "KOLVANE_SIMD=$simd"
  done
done
# The corners of the formats, written by hand.
while read -r name; do
  add_shape "$name"
done < <("${data_py[@]}" edges "$work/in")
# Usage errors and failing conversions, beside a small data folder.
mkdir -p "$work/in/usage-errors"
cp -a "$work/in/plain-cp1251-crlf/data" "$work/in/usage-errors/data"
add_shape usage-errors

# ---------------------------------------------------------------------------------------------------
# Running one build in one shape's folder

digits_values=(0 1 2 3 4 7 18 19 216 300 -1 -2147483648 2147483647)

# q STDIN ARGS...: runs kolvane-query in the current folder, keeping the command, its standard
# output, standard error and exit code in $runs (joined into the transcript at the end).
q() {
  local input=$1 rc=0 f
  shift
  count=$((count + 1))
  printf -v f '%s/%05d' "$runs" "$count"
  printf '%s\0' "$@" >"$f.args"
  echo "$input" >"$f.stdin"
  "$query" "$@" <"$input" >"$f.stdout" 2>"$f.stderr" || rc=$?
  echo "$rc" >"$f.rc"
}

# The commands of a data shape (level full or light), in its folder.
query_data() {
  "${data_py[@]}" texts data texts.txt pairs.tsv
  local first limit=100000
  [ "$1" = full ] || limit=8
  first=$(head -n 1 texts.txt)
  # The first load converts a pair list: the converted file is kept as it is then.
  q /dev/null --data-dir data search "$first"
  if [ -f data/FormatedVardel.csv ]; then cp data/FormatedVardel.csv first-load.csv; fi
  if [ -f data/Vardel.csv ]; then q /dev/null convert data/Vardel.csv converted-by-convert.csv; fi
  local k=0 t
  while IFS= read -r t && [ $k -lt $limit ]; do
    q /dev/null --data-dir data search "$t"
    if [ $((k % 3)) -eq 0 ]; then q /dev/null --data-dir data --exact search "$t"; fi
    if [ $k -lt 2 ]; then q /dev/null --data-dir data search --all "$t"; fi
    k=$((k + 1))
  done <texts.txt
  local d
  for d in "${digits_values[@]}"; do
    q pairs.tsv --data-dir data --digits "$d" distances
  done
  q pairs.tsv --data-dir data --exact distances
  local line from to
  k=0
  while IFS= read -r line && [ $k -lt 4 ]; do
    from=${line%%$'\t'*}
    to=${line#*$'\t'}
    for d in 0 3; do
      q /dev/null --data-dir data --digits "$d" distance "$from" "$to"
    done
    q /dev/null --data-dir data --exact distance "$from" "$to"
    k=$((k + 1))
  done <pairs.tsv
  q /dev/null --data-dir data distance zzzzzzzzzzzz "$first"
  # The pair list read again (the converted file rewritten), then that converted file.
  q /dev/null --data-dir data --reread --digits 1 search "$first"
  q pairs.tsv --data-dir data --digits 2 distances
}

# What fails before or instead of a load.
query_usage_errors() {
  q /dev/null --help
  q /dev/null --version
  q /dev/null
  q /dev/null --data-dir data
  q /dev/null --bogus search x
  q /dev/null --data-dir
  q /dev/null --data-dir data --digits
  local d
  for d in x 2147483648 -2147483649 '' 1.5 ' 3' 0x10 +2; do
    q /dev/null --data-dir data --digits "$d" distance 100000 100001
  done
  q /dev/null --data-dir data frobnicate
  q /dev/null --data-dir data search
  q /dev/null --data-dir data search a b
  q /dev/null --data-dir data search --all
  q /dev/null --data-dir data search --digits 1 x
  q /dev/null --data-dir data distance a
  q /dev/null --data-dir data distance a b c
  q /dev/null --data-dir data distances x
  q /dev/null convert
  q /dev/null convert data/Vardel.csv
  q /dev/null convert data/Vardel.csv a b
  q /dev/null convert missing.csv out-missing.csv
  q /dev/null convert data/Vardel.csv no-such-folder/out.csv
  q /dev/null convert data/Vardel.csv data
  q /dev/null convert data out-folder.csv
  q /dev/null convert /dev/null out-null.csv
  q /dev/null --data-dir data convert data/Vardel.csv out-with-options.csv
  q /dev/null --data-dir no-such-folder search Москва
  q /dev/null --data-dir no-such-folder distance 1 2
  q /dev/null --data-dir data/Vardel.csv search Москва
  q /dev/null --data-dir data --reread --exact --digits 3 distance 100000 100001
  q /dev/null --data-dir no-such-folder --reread search x
}

run_side() { # SIDE BIN SHAPE
  local side=$1 shape=$3 dir=$work/$1/$3
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -a "$work/in/$shape/." "$dir/"
  (
    query=$2/kolvane-query
    runs=$work/$side/.runs-$shape
    count=0
    rm -rf "$runs"
    mkdir -p "$runs"
    [ -z "${shape_env[$shape]}" ] || export "${shape_env[$shape]?}"
    cd "$dir"
    case $shape in
      usage-errors) query_usage_errors ;;
      *) query_data "${shape_level[$shape]}" ;;
    esac
    "${data_py[@]}" transcript "$runs" transcript >"$work/$side/.count-$shape"
    rm -rf "$runs"
  )
}

# ---------------------------------------------------------------------------------------------------
# Comparing

# The folder's record with the fields that name a file's identity and time left out (they differ
# between any two folders): "made NAME DEVICE INODE SIZE TIME", "declined DEVICE INODE SIZE TIME".
record_fields() {
  awk -F '\t' -v OFS='\t' '$1 == "made" { print $1, $2, $5; next }
                           $1 == "declined" { print $1, $4; next } { print }' "$1"
}

# The entries of a folder, by type and path (a link by its target).
listing() {
  (cd "$1" && find . -mindepth 1 \( -type l -printf '%y %P -> %l\n' \) -o \( ! -type l -printf '%y %P\n' \)) |
    LC_ALL=C sort
}

total_files=0
total_bytes=0
total_commands=0
differing=()

compare_shape() { # SHAPE
  local shape=$1 old=$work/old/$1 new=$work/new/$1 problems=() files=0 bytes=0 path
  listing "$old" >"$work/old/$shape.listing"
  listing "$new" >"$work/new/$shape.listing"
  if ! cmp -s "$work/old/$shape.listing" "$work/new/$shape.listing"; then
    problems+=("the folders hold different files:")
    problems+=("$(diff "$work/old/$shape.listing" "$work/new/$shape.listing" | sed -n 's/^[<>]/      &/p' || true)")
  fi
  while IFS= read -r path; do
    [ -f "$new/$path" ] || continue
    files=$((files + 1))
    bytes=$((bytes + $(stat -c %s "$old/$path")))
    if [ "${path##*/}" = .kolvane ]; then
      cmp -s <(record_fields "$old/$path") <(record_fields "$new/$path") || problems+=("$path differs")
    elif ! cmp -s "$old/$path" "$new/$path"; then
      problems+=("$path differs: $(cmp "$old/$path" "$new/$path" 2>&1 | sed 's|.*differ: ||' || true)")
    fi
  done < <(sed -n 's/^f //p' "$work/old/$shape.listing")
  total_files=$((total_files + files))
  total_bytes=$((total_bytes + bytes))
  if [ ${#problems[@]} -eq 0 ]; then
    printf 'same     %-48s %4d commands, %3d files, %9d bytes\n' "$shape" "$commands" "$files" "$bytes"
  else
    printf 'DIFFERS  %-48s %4d commands, %3d files, %9d bytes\n' "$shape" "$commands" "$files" "$bytes"
    printf '    %s\n' "${problems[@]}"
    if ! cmp -s "$old/transcript" "$new/transcript"; then
      "${data_py[@]}" differences "$old/transcript" "$new/transcript" 1 "$work/tally" | sed 's/^/    /'
    fi
    differing+=("$shape")
  fi
}

echo "old: $old_bin"
echo "new: $new_bin"
echo "work: $work"
# The two builds run side by side, one shape at a time (a core each on a machine of two).
for shape in "${shapes[@]}"; do
  run_side old "$old_bin" "$shape" &
  old_pid=$!
  run_side new "$new_bin" "$shape" &
  new_pid=$!
  wait "$old_pid"
  wait "$new_pid"
  commands=$(cat "$work/old/.count-$shape")
  if [ "$commands" != "$(cat "$work/new/.count-$shape")" ]; then
    echo "same_output: the two sides ran different numbers of commands in $shape" >&2
    exit 2
  fi
  total_commands=$((total_commands + commands))
  compare_shape "$shape"
done

seconds=$((SECONDS - started))
if [ ${#differing[@]} -eq 0 ]; then
  printf '\nall identical: %d shapes, %d commands on each side, %d files (%d bytes) compared, %d s\n' \
    "${#shapes[@]}" "$total_commands" "$total_files" "$total_bytes" "$seconds"
  if [ "$remove_work" = 1 ]; then rm -rf "$work"; fi
  exit 0
fi
printf '\n%d of %d shapes differ: %s\n' "${#differing[@]}" "${#shapes[@]}" "${differing[*]}"
if [ -f "$work/tally" ]; then
  printf 'commands whose output differs: %s\n' "$(awk -F '\t' '{ n[$1] += $2 } END { for (k in n) printf "%s: %d\n", k, n[k] }' \
    "$work/tally" | LC_ALL=C sort | paste -sd, | sed 's/,/, /g')"
fi
printf '%d commands on each side, %d files (%d bytes) compared, %d s; outputs kept in %s\n' \
  "$total_commands" "$total_files" "$total_bytes" "$seconds" "$work"
exit 1
