#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the program and starts it. Without a display it says so and how to
# run headless instead of failing inside Qt.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset); run under xvfb-run, or headless with QT_QPA_PLATFORM=offscreen bash scripts/run.sh" >&2
  exit 2
fi
bash scripts/install-deps.sh
build=${NB_BUILD_DIR:-build/release}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/nimbrel-ccache}
# Paths relative to the checkout, so clones in other folders share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNB_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target nimbrel
exec "$build/src/app/nimbrel" "$@"
