#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${NB_BUILD_DIR:-build/release}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/nimbrel-ccache}
# Paths relative to the checkout, so clones in other folders share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNB_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
if [ -x "$build/src/app/nimbrel" ]; then
  exec "$build/src/app/nimbrel" "$@"
fi
echo "The desktop application is not built yet. Built libraries:"
find "$build/src" -name 'libnb_*.a' -printf '  %P\n' | sort
echo "Run the tests with: bash scripts/test.sh"
