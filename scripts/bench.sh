#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmarks in Release and runs them (or the one named: bench.sh NAME [args]).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${NB_BUILD_DIR:-build/release}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/nimbrel-ccache}
# Paths relative to the checkout, so clones in other folders share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNB_BUILD_TESTS=OFF -DNB_BUILD_BENCH=ON
cmake --build "$build" -j "$(nproc)"
if [ $# -gt 0 ]; then
  name=$1; shift
  exec "$build/bench/$name" "$@"
fi
for b in "$build"/bench/nb_bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
