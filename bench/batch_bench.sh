#!/usr/bin/env bash
# Batch conversion: FILES (default 2,000) generated 640 x 480 pictures converted BMP to GIF, GIF
# to BMP and BMP to PCX, TGA, TIFF and JPEG where the program has their writers, by
# `tessoran convert IN... --to FORMAT --out-dir DIR` with -j 1 and -j all cores, against
# ImageMagick's mogrify and GNU parallel running ImageMagick's convert once per file, on the
# same files in the same run, and against cp of the BMP files (the bytes that one side reads or
# writes).
#
#   bench/batch_bench.sh [PATH-TO-TESSORAN]
#
# Settings (environment): FILES, JOBS (default: the number of cores), MOGRIFY_FILES (mogrify
# works through its files one after the other: it gets the first MOGRIFY_FILES, default 50,
# and its time is scaled to FILES), PARALLEL_FILES (default 500, scaled likewise), WORK (a
# scratch folder, default one under the temporary folder, removed at the end unless KEEP=1),
# RUNS (best of RUNS for tessoran and cp, default 3). Needs python3 to make the pictures, and
# `scripts/install-deps bench` for ImageMagick and parallel.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tessoran=${1:-}
if [ -z "$tessoran" ]; then
  for candidate in "$root/build/bench/cli/tessoran" "$root/build/default/cli/tessoran"; do
    if [ -x "$candidate" ]; then tessoran=$candidate; break; fi
  done
fi
[ -x "$tessoran" ] || { echo "batch_bench: build the program first (cmake --preset bench, or default)" >&2; exit 2; }
tessoran=$(cd "$(dirname "$tessoran")" && pwd)/$(basename "$tessoran")
files=${FILES:-2000}
jobs=${JOBS:-$(nproc)}
mogrify_files=${MOGRIFY_FILES:-50}
parallel_files=${PARALLEL_FILES:-500}
runs=${RUNS:-3}
[ "$mogrify_files" -le "$files" ] || mogrify_files=$files
[ "$parallel_files" -le "$files" ] || parallel_files=$files
# ImageMagick itself, not a wrapper that may stand in front of it on PATH.
im_convert=$(command -v convert-im6.q16 || command -v /usr/bin/convert || command -v convert)
im_mogrify=$(command -v mogrify-im6.q16 || command -v /usr/bin/mogrify || command -v mogrify)
command -v parallel >/dev/null || { echo "batch_bench: GNU parallel is missing (scripts/install-deps bench)" >&2; exit 2; }

work=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/tessoran-batch-bench.XXXXXX")}
mkdir -p "$work"
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$work"' EXIT; fi
cd "$work"

# FILES different 24-bit pictures: soft gradients with a pattern and some noise, each one
# shifted, so that a GIF writer has real colour work to do and no two files are alike.
echo "making $files BMP pictures of 640 x 480 in $work ..."
rm -rf bmp gif && mkdir bmp gif
python3 - "$files" <<'PY'
import random, struct, sys
count, w, h = int(sys.argv[1]), 640, 480
random.seed(18)
stride = w * 3
base = bytearray(stride * (h + 64))
for y in range(h + 64):
    for x in range(w):
        i = y * stride + 3 * x
        base[i] = (x * 255 // w + random.randrange(24)) & 255
        base[i + 1] = (y * 255 // (h + 64) + ((x // 40 + y // 40) % 2) * 40) & 255
        base[i + 2] = ((x + y) * 255 // (w + h + 64) + random.randrange(16)) & 255
base = bytes(base)
header = b'BM' + struct.pack('<IHHI', 54 + stride * h, 0, 0, 54) + struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, stride * h, 2835, 2835, 0, 0)
for n in range(count):
    start = (n % 64) * stride + (n * 3 % stride)
    with open('bmp/p%04d.bmp' % n, 'wb') as f:
        f.write(header + base[start:start + stride * h])
PY
"$tessoran" -q convert bmp/*.bmp --to gif --out-dir gif -j "$jobs"
cat bmp/* gif/* >/dev/null # into the page cache

now() { date +%s.%N; }
best=0
# Runs a command RUNS times into an empty folder out/ and keeps the best time in $best.
timed() {
  local n=$1; shift
  best=0
  for ((r = 0; r < n; r++)); do
    rm -rf out && mkdir out
    local t0 t1
    t0=$(now)
    "$@"
    t1=$(now)
    best=$(python3 -c "import sys; t=$t1-$t0; b=$best; print(t if b == 0 or t < b else b)")
  done
}
scaled() { python3 -c "print($1 * $files / $2)"; }

# BMP to GIF and back, and BMP to each further format whose writer the program has.
directions=("bmp gif" "gif bmp")
for extra in pcx tga tif jpg; do
  rm -rf probe && mkdir probe
  if "$tessoran" -q convert bmp/p0000.bmp --to "$extra" --out-dir probe -j 1 2>/dev/null; then
    directions+=("bmp $extra")
  fi
done
rm -rf probe

declare -A seconds
for direction in "${directions[@]}"; do
  set -- $direction
  from=$1 to=$2
  key="$from->$to"
  list=("$from"/*."$from")
  # The limit: copying the BMP files, the large side of both directions, with one process.
  timed "$runs" cp -r bmp out/copy
  seconds[$key,cp]=$best
  timed "$runs" "$tessoran" -q convert "${list[@]}" --to "$to" --out-dir out -j 1
  seconds[$key,j1]=$best
  [ "$(ls out | wc -l)" -eq "$files" ] || { echo "batch_bench: tessoran -j 1 wrote $(ls out | wc -l) files" >&2; exit 1; }
  timed "$runs" "$tessoran" -q convert "${list[@]}" --to "$to" --out-dir out -j "$jobs"
  seconds[$key,jN]=$best
  [ "$(ls out | wc -l)" -eq "$files" ] || { echo "batch_bench: tessoran -j $jobs wrote $(ls out | wc -l) files" >&2; exit 1; }
  # One ImageMagick thread per process: parallel already fills every core.
  timed 1 env MAGICK_THREAD_LIMIT=1 parallel -j "$jobs" "$im_convert" {} out/{/.}."$to" ::: "${list[@]:0:$parallel_files}"
  seconds[$key,parallel]=$(scaled "$best" "$parallel_files")
  timed 1 "$im_mogrify" -path out -format "$to" "${list[@]:0:$mogrify_files}"
  seconds[$key,mogrify]=$(scaled "$best" "$mogrify_files")
done

echo
echo "$files files of 640 x 480, $jobs jobs, $(nproc) cores on this machine; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %-34s %9s %9s %s\n' direction command seconds files/s note
for pair in "${directions[@]}"; do
  direction=${pair/ /->}
  row() { printf '%-10s %-34s %9.2f %9.0f %s\n' "$direction" "$1" "$2" "$(python3 -c "print($files / $2)")" "$3"; }
  j1=${seconds[$direction,j1]} jN=${seconds[$direction,jN]} par=${seconds[$direction,parallel]}
  row "cp -r of the BMP files" "${seconds[$direction,cp]}" "the bytes read or written, one process"
  row "tessoran -j 1" "$j1" ""
  row "tessoran -j $jobs" "$jN" "$(python3 -c "print('speed-up %.2f x over -j 1 (%.2f per job)' % ($j1 / $jN, $j1 / $jN / $jobs))")"
  row "parallel -j $jobs convert" "$par" "$(python3 -c "print('%s files, scaled; tessoran -j $jobs is %.1f x faster' % ($parallel_files, $par / $jN))")"
  row "mogrify" "${seconds[$direction,mogrify]}" "$(python3 -c "print('%s files, scaled; tessoran -j $jobs is %.1f x faster' % ($mogrify_files, ${seconds[$direction,mogrify]} / $jN))")"
done
