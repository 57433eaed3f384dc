#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. Extra arguments go to ctest (for example: -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh

build=${NB_BUILD_DIR:-build/asan}
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/nimbrel-ccache}
# Paths relative to the checkout, so clones in other folders share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# Debug builds hash the build folder by default; clones elsewhere could not reuse the cache.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DNB_SANITIZE=address,undefined -DNB_WERROR=$werror -DNB_BUILD_BENCH=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 QT_FONT_DPI=96
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"

# The fuzz programs run a few seconds each on their seeds, so they keep
# building and the seeds keep passing; people run them for minutes.
if [ $# -eq 0 ]; then
  bash scripts/fuzz.sh 5
fi
