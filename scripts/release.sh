#!/usr/bin/env bash
# Makes an installable release of KVO:
#   <out>/kvo-<version>-linux-x86_64.tar.gz          the install tree
#   <out>/kvo-<version>-linux-x86_64.tar.gz.minisig  its minisign signature
#   <out>/latest.json                                the update manifest
#   <out>/install.sh                                 the per-user install command
#
#   bash scripts/release.sh --key <minisign secret key> --base-url https://<host>/KVO-APP \
#        [--build-dir build/release] [--out dist/release] [--notes TEXT] [--version <semver>]
#   bash scripts/release.sh ... --tree <install tree> [--version <semver>]
#
# The secret key is given by path and never kept in the repository; a key
# made with `minisign -G -W` signs without asking for a password. The base
# URL is where the archive will be served; the manifest names the archive
# under it. Without --tree, the build folder is built and installed into a
# fresh tree (the program, its icons, its .desktop entry); the build must
# have an update endpoint and public key (KVO_UPDATER_ENDPOINT,
# KVO_UPDATER_PUBLIC_KEY), the public key must be that of --key, and no
# test-only setting (KVO_UPDATER_TEST_…) may be set. The version released is
# the one the build compiled in (with --tree: the tree's kvo-version file);
# a --version that differs is refused. The version rule, the manifest's
# writer and the check of the written manifest are the updater's own
# (tools/kvo-release, built in the build folder).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

key="" base_url="" build_dir="build/release" out="dist/release" notes="" tree="" version=""
while (($#)); do
  case "$1" in
    --key) key=$2; shift 2 ;;
    --base-url) base_url=${2%/}; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    *) echo "release: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -n "$key" && -f "$key" ]] || { echo "release: --key must name the minisign secret key file" >&2; exit 2; }
[[ "$base_url" == https://* ]] || { echo "release: --base-url must be an https address" >&2; exit 2; }
key=$(realpath "$key"); out=$(realpath -m "$out")
[[ -z "$tree" ]] || tree=$(realpath "$tree")
[[ "$build_dir" == /* ]] || build_dir="$ROOT/$build_dir"
command -v minisign >/dev/null || { echo "release: minisign is not installed (apt-get install minisign)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
refuse() { echo "release: $*" >&2; exit 1; }
[[ -f "$build_dir/CMakeCache.txt" ]] || refuse "$build_dir is not a configured build folder"
# A setting as the build folder recorded it.
setting() { awk -v key="$1" 'index($0, key ":") == 1 { sub(/^[^=]*=/, ""); print; exit }' "$build_dir/CMakeCache.txt"; }

public_key=""
if [[ -z "$tree" ]]; then
  [[ -n "$(setting KVO_UPDATER_ENDPOINT)" ]] ||
    refuse "$build_dir has no update endpoint (KVO_UPDATER_ENDPOINT): its program could never update"
  public_key=$(setting KVO_UPDATER_PUBLIC_KEY)
  [[ -n "$public_key" ]] ||
    refuse "$build_dir has no update public key (KVO_UPDATER_PUBLIC_KEY): its program could never update"
  test_settings=$(grep -E '^KVO_UPDATER_TEST_[A-Z_]*:[A-Z]*=.' "$build_dir/CMakeCache.txt" | cut -d: -f1 | paste -sd' ' || true)
  [[ -z "$test_settings" ]] ||
    refuse "$build_dir is a test build ($test_settings set): it must not be released"
  cmake --build "$build_dir"
  built=$(setting CMAKE_PROJECT_VERSION)
  [[ -z "$version" || "$version" == "$built" ]] ||
    refuse "--version $version differs from the version $build_dir compiled in ($built)"
  version=$built
  tree="$work/tree"
  cmake --install "$build_dir" --prefix "$tree" >/dev/null
else
  [[ -f "$tree/kvo-version" ]] || refuse "$tree has no kvo-version file naming its version"
  built=$(head -n1 "$tree/kvo-version")
  [[ -z "$version" || "$version" == "$built" ]] ||
    refuse "--version $version differs from the version of $tree ($built)"
  version=$built
  cmake --build "$build_dir" --target kvo-release
fi
tool="$build_dir/tools/kvo-release"
[[ -x "$tree/bin/kvo-lumbrel" ]] || refuse "$tree has no bin/kvo-lumbrel"
"$tool" version "$version"

# The tree carries its version for the install command.
staged="$work/staged"
mkdir -p "$staged"
cp -a "$tree/." "$staged/"
printf '%s\n' "$version" >"$staged/kvo-version"

# Everything is made and checked aside, and goes into <out> only then.
made="$work/out"
mkdir -p "$made"
name="kvo-$version-linux-x86_64.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner -czf "$made/$name" -C "$staged" .
# The trusted comment binds the archive to its version and platform; the
# updater installs it only under exactly this text (see README).
minisign -S -s "$key" -m "$made/$name" -x "$made/$name.minisig" -t "KVO $version linux-x86_64" >/dev/null

# Written, read back and checked by the updater's own code; with a build,
# the signature must verify against the build's public key.
"$tool" manifest --out "$made/latest.json" --version "$version" --notes "$notes" \
  --url "$base_url/$name" --archive "$made/$name" --signature "$made/$name.minisig" \
  ${public_key:+--public-key "$public_key"}
cp "$ROOT/scripts/install.sh" "$made/install.sh"
mkdir -p "$out"
for f in "$name" "$name.minisig" install.sh latest.json; do mv -f "$made/$f" "$out/$f"; done
echo "release $version: $out/$name, $out/$name.minisig, $out/latest.json"
