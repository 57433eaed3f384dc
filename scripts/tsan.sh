#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds with ThreadSanitizer and runs every test that needs no outside peer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${NB_BUILD_DIR:-build/tsan}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/nimbrel-ccache}
# Paths relative to the checkout, so clones in other folders share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DNB_SANITIZE=thread
cmake --build "$build" -j "$(nproc)"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE peer "$@"
