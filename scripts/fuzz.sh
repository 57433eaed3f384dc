#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer programs (clang 16, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS seconds on its seeds,
# or only the one named:  bash scripts/fuzz.sh [SECONDS] [TARGET]
# SECONDS defaults to 60. NB_FUZZ_PARALLEL=N runs N programs at once (default
# 1). Each program keeps what it finds in build/fuzz/corpus/TARGET for the next
# run; a crash, hang (10 s), leak or 2 GB of memory fails the script and
# leaves the input in build/fuzz/artifacts/TARGET/ with the log in
# build/fuzz/logs/TARGET.log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --fuzz

seconds=${1:-60}
only=${2:-}
parallel=${NB_FUZZ_PARALLEL:-1}
build=${NB_FUZZ_BUILD_DIR:-build/fuzz}
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/nimbrel-ccache}
# Paths relative to the checkout, so clones in other folders share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# Debug builds hash the build folder by default; clones elsewhere could not reuse the cache.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

targets=(overview subject text nzb decoder par2_packets par2_scan rar_scan rar_extract keyed image nntp)
if [ -n "$only" ]; then
  if [[ ! " ${targets[*]} " =~ " $only " ]]; then
    echo "Unknown fuzz target '$only'; one of: ${targets[*]}" >&2
    exit 2
  fi
  targets=("$only")
fi

CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DNB_BUILD_TESTS=OFF -DNB_BUILD_UI=OFF -DNB_SANITIZE= \
  -DNB_BUILD_FUZZ=ON -DNB_WERROR=$werror >/dev/null
cmake --build "$build" -j "$(nproc)" --target nb_fuzz_seeds "${targets[@]/#/nb_fuzz_}"

# Seeds made here: binary ones by the seed writer, text ones from the tests' data.
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{text,nzb,image}
"$build/fuzz/nb_fuzz_seeds" "$seeds"
python3 - "$seeds/text" tests/data/util/rfc2047_cases.tsv tests/data/util/quoted_printable_cases.tsv <<'EOF'
import sys
out, rfc2047, qp = sys.argv[1], sys.argv[2], sys.argv[3]
# The first byte picks the reader: 0 header words; 1 to 3 quoted-printable
# (bit 0 format=flowed, bit 1 DelSp), so 2 is a plain quoted-printable line.
for path, mode in ((rfc2047, b"\x00"), (qp, b"\x02")):
    for n, line in enumerate(open(path)):
        field = line.split("\t")[0].strip()
        if field and not field.startswith("#"):
            open(f"{out}/{mode.hex()}-{n}", "wb").write(mode + bytes.fromhex(field))
EOF
cp tests/data/util/sample.nzb "$seeds/nzb/"
python3 - "$seeds/image/picture.ppm" <<'EOF'
import sys
w, h = 24, 16
data = bytearray()
for y in range(h):
    for x in range(w):
        data += bytes((x * 10 % 256, y * 15 % 256, (x * y) % 256))
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + data)
EOF
cjpeg -outfile "$seeds/image/baseline.jpg" "$seeds/image/picture.ppm"
cjpeg -progressive -outfile "$seeds/image/progressive.jpg" "$seeds/image/picture.ppm"
cjpeg -grayscale -optimize -outfile "$seeds/image/gray.jpg" "$seeds/image/picture.ppm"
rm "$seeds/image/picture.ppm"
for kind in rgb palette gray16; do
  python3 tests/data/nntp/make_png.py "$kind" 12 8 "$seeds/image/$kind.png" /dev/null
done

# Inputs larger than real ones of their kind only slow a run down.
max_len() {
  case $1 in
    keyed | par2_scan | rar_extract | image) echo 16384 ;;
    nntp | par2_packets) echo 32768 ;;
    *) echo 8192 ;;
  esac
}

# Stack traces with names and lines (the sanitizers do not find it through the link).
symbolizer=""
if command -v llvm-symbolizer >/dev/null; then
  symbolizer=":external_symbolizer_path=$(readlink -f "$(command -v llvm-symbolizer)")"
fi

run() {
  local t=$1
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs" "$seeds/$t"
  local dirs=("$build/corpus/$t" "$seeds/$t")
  if [ -d "fuzz/seeds/$t" ]; then dirs+=("fuzz/seeds/$t"); fi
  echo 1 >"$build/logs/$t.status"
  # libarchive and libjpeg ask malloc for sizes read from the input (a RAR
  # service block's claimed size, say) and give an error when it returns
  # NULL, as glibc's does when memory runs out. ASan returns NULL above the
  # 2 GB the run allows (just below libFuzzer's own malloc limit, which would
  # stop the run), where the product would only reserve address space. A
  # C++ new beyond it still stops the run.
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=2047$symbolizer UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1$symbolizer \
    "$build/fuzz/nb_fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len "$t")" -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    "${dirs[@]}" >"$build/logs/$t.log" 2>&1; then
    echo 0 >"$build/logs/$t.status"
    echo "$t: ok, $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/$t.log" | awk '{print $2}') runs"
  else
    echo "$t: FAILED (see $build/logs/$t.log)"
    tail -n 40 "$build/logs/$t.log"
    return 1
  fi
}

for t in "${targets[@]}"; do
  run "$t" &
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
    wait -n || true
  done
done
wait
failed=0
for t in "${targets[@]}"; do
  [ "$(cat "$build/logs/$t.status")" = 0 ] || failed=1
done
exit $failed
