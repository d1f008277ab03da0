#!/usr/bin/env bash
# Prepares the updater's end-to-end test: a build of KVO whose updater trusts
# a throwaway certificate authority (a test-only build setting) and a
# throwaway minisign key, both made here, under the build folder, never kept
# in the repository.
#
#   bash tests/e2e/updater/prepare.sh <build dir>
#
# Writes <build dir>-fixtures/: ca.pem, server.pem, server.key (localhost and
# 127.0.0.1), minisign.pub/.key, other.pub/.key (a second key), port.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(realpath -m "${1:?usage: prepare.sh <build dir>}")
fx="$build-fixtures"
port=${KVO_UPDATER_E2E_PORT:-47613}
mkdir -p "$fx"
cd "$fx"

if [[ ! -f ca.pem || ! -f server.pem ]]; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
    -subj "/CN=KVO throwaway test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
    -days 30 -extfile server.ext 2>/dev/null
  # A certificate for the same names that no trusted CA signed.
  openssl req -x509 -newkey rsa:2048 -nodes -keyout selfsigned.key -out selfsigned.pem -days 30 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
fi
[[ -f minisign.key ]] || minisign -G -W -p minisign.pub -s minisign.key >/dev/null
[[ -f other.key ]] || minisign -G -W -p other.pub -s other.key >/dev/null
echo "$port" >port

# KVO_WERROR as the test script's other builds have it: the same compiler
# flags let this build take their objects from the compiler cache.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_BUILD_TESTS=OFF \
  -DKVO_WERROR="${KVO_WERROR:-OFF}" \
  -DKVO_UPDATER_ENDPOINT="https://127.0.0.1:$port/KVO-APP/latest.json" \
  -DKVO_UPDATER_PUBLIC_KEY="$(base64 -w0 minisign.pub)" \
  -DKVO_UPDATER_TEST_CA="$fx/ca.pem" >/dev/null

# --- The launcher's fall-back to the previous version ---
# A new version confirms that it works a while after its first frame (10 s
# in a release); the test build lets it do so after 4 s, so the tests of a
# version that fails before confirming see the previous one confirm itself.
cmake -S "$root" -B "$build" -DKVO_UPDATER_TEST_CONFIRM_SECONDS=4 >/dev/null
# --- end of the fall-back's block ---

cmake --build "$build" -j "$(nproc)"
echo "updater e2e build ready: $build (fixtures in $fx)"

# ---- Forged releases: the offer must be bound to what was signed ----------
# Each is correctly signed with the test key but offered as something it is
# not. They are made by hand with tar and minisign, as an attacker holding a
# real signed release could; the release command would not make them.
#   forged/<name>/latest.json, kvo-<signed version>-linux-x86_64.tar.gz(.minisig)
#     relabelled        a stand-in signed as 0.0.1, offered as NEWER
#     other-platform    a stand-in signed as NEWER for linux-aarch64
#     archive-mismatch  a stand-in signed as NEWER whose kvo-version says 0.0.1
#     mislabelled-build this build's own program signed and offered as NEWER
# NEWER is the next minor version after this build's (the test's NEWER).
# The stand-in program only leaves $HOME/restarted-into-forged behind.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
newer=$(awk -F. '{ print $1 "." $2 + 1 ".0" }' <<<"$version")
forged="$fx/forged"
rm -rf "$forged"
mkdir -p "$forged/standin-tree/bin"
printf '#!/bin/sh\ntouch "$HOME/restarted-into-forged"\n' >"$forged/standin-tree/bin/kvo-lumbrel"
chmod 755 "$forged/standin-tree/bin/kvo-lumbrel"
cmake --install "$build" --prefix "$forged/build-tree" >/dev/null

forge() { # name tree own-version signed-version signed-platform offered-version
  local name=$1 tree=$2 own=$3 signed=$4 platform=$5 offered=$6
  local out="$forged/$name" archive="kvo-$signed-linux-x86_64.tar.gz"
  mkdir -p "$out/staged"
  cp -a "$tree/." "$out/staged/"
  printf '%s\n' "$own" >"$out/staged/kvo-version"
  tar --sort=name --owner=0 --group=0 --numeric-owner -czf "$out/$archive" -C "$out/staged" .
  rm -rf "$out/staged"
  minisign -S -s minisign.key -m "$out/$archive" -x "$out/$archive.minisig" \
    -t "KVO $signed $platform" >/dev/null
  cat >"$out/latest.json" <<JSON
{"version": "$offered", "notes": "", "pub_date": "2026-01-01T00:00:00Z",
 "platforms": {"linux-x86_64": {"url": "https://127.0.0.1:$port/KVO-APP/$name/$archive",
  "signature": "$(base64 -w0 "$out/$archive.minisig")"}}}
JSON
}
forge relabelled "$forged/standin-tree" 0.0.1 0.0.1 linux-x86_64 "$newer"
forge other-platform "$forged/standin-tree" "$newer" "$newer" linux-aarch64 "$newer"
forge archive-mismatch "$forged/standin-tree" 0.0.1 "$newer" linux-x86_64 "$newer"
forge mislabelled-build "$forged/build-tree" "$newer" "$newer" linux-x86_64 "$newer"
echo "forged releases of $newer ready in $forged"
