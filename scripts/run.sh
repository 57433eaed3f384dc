#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the program and starts it. Without a display it says so in one line
# and starts the program on a private X server (xvfb-run) instead; without
# xvfb-run it says how to run headless. NB_NO_BUILD=1 starts the program
# already built in NB_BUILD_DIR without installing or building anything.
set -euo pipefail
cd "$(dirname "$0")/.."
xvfb=""
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  if command -v xvfb-run >/dev/null 2>&1; then
    echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset); starting on a private X server with xvfb-run (headless without X: QT_QPA_PLATFORM=offscreen bash scripts/run.sh)" >&2
    xvfb=1
  else
    echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset) and no xvfb-run; run headless with QT_QPA_PLATFORM=offscreen bash scripts/run.sh" >&2
    exit 2
  fi
fi
build=${NB_BUILD_DIR:-build/release}
if [ "${NB_NO_BUILD:-}" != "1" ]; then
  bash scripts/install-deps.sh
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/nimbrel-ccache}
  # Paths relative to the checkout, so clones in other folders share the cache.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNB_BUILD_TESTS=OFF
  cmake --build "$build" -j "$(nproc)" --target nimbrel
fi
if [ -n "$xvfb" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$build/src/app/nimbrel" "$@"
fi
exec "$build/src/app/nimbrel" "$@"
