#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs every Debian package the build and the tests need. Only what is
# missing is installed; safe to run again. With --fuzz it also installs the
# compiler of the fuzz programs (scripts/fuzz.sh): clang 16 with its libFuzzer
# and sanitizer runtimes (Debian's clang 14 cannot compile the project).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsqlite3-dev sqlite3 libpcre2-dev libjpeg62-turbo-dev zlib1g-dev libssl-dev libpng-dev libgif-dev
  libarchive-dev libmpg123-dev libicu-dev libexpat1-dev libsecret-1-dev libglib2.0-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-webengine-dev qt6-multimedia-dev libgl-dev fonts-dejavu-core xvfb xauth x11-utils
  dbus gnome-keyring libsecret-tools at-spi2-core python3-pyatspi
  xdg-utils desktop-file-utils shared-mime-info libfile-mimeinfo-perl libglib2.0-bin
  inn2 par2 sharutils libarchive-tools libxml2-utils libjpeg-turbo-progs lame mpg123
  python3 openssl strace clang-format poppler-utils
  libenchant-2-dev hunspell-en-us
)
FUZZ_PACKAGES=(clang-16 libclang-rt-16-dev llvm)
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=("${FUZZ_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # A failed postinst (inn2 without a domain) is repaired below, not fatal here.
  $SUDO apt-get install -y -qq --no-install-recommends -o Dpkg::Options::=--force-confold "${missing[@]}" || true
  # INN's postinst refuses a host without a domain; the tests run private
  # instances with their own inn.conf, so any domain will do here.
  if [ -f /etc/news/inn.conf.dpkg-dist ] && ! grep -q '^pathnews:' /etc/news/inn.conf; then
    $SUDO cp /etc/news/inn.conf.dpkg-dist /etc/news/inn.conf
  fi
  if [ -f /etc/news/inn.conf ] && ! grep -q '^domain:' /etc/news/inn.conf; then
    printf 'domain: example.test\n' | $SUDO tee -a /etc/news/inn.conf >/dev/null
  fi
  $SUDO dpkg --configure -a || true
  still=()
  for p in "${missing[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || still+=("$p")
  done
  if [ ${#still[@]} -gt 0 ]; then
    echo "Could not install: ${still[*]}" >&2
    exit 1
  fi
fi
