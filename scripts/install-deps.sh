#!/usr/bin/env bash
# Installs the Debian packages KVO needs to build, run and test.
# Idempotent and quiet when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang-19 libclang-rt-19-dev python3
  libsqlite3-dev sqlite3 nlohmann-json3-dev libicu-dev
  libjpeg62-turbo-dev libpng-dev libwebp-dev
  libbrotli-dev brotli libsodium-dev zlib1g-dev minisign libxxhash-dev xxhash
  libgtest-dev
  libassimp-dev libegl-dev libegl1-mesa-dev libgles-dev
  libwebkit2gtk-4.1-dev libsoup-3.0-dev libepoxy-dev
  xvfb xauth dbus webkit2gtk-driver xdotool libgl1-mesa-dri ffmpeg
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libpoppler-cpp-dev libtag1-dev
  libheif-dev libgif-dev libtiff-dev libgdk-pixbuf-2.0-dev ffmpegthumbnailer poppler-utils time
  nodejs npm
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node and npm may come from outside Debian on some machines; accept them if present.
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
