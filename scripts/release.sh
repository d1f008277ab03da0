#!/usr/bin/env bash
# Makes an installable release of KVO:
#   <out>/kvo-<version>-linux-x86_64.tar.gz          the install tree
#   <out>/kvo-<version>-linux-x86_64.tar.gz.minisig  its minisign signature
#   <out>/latest.json                                the update manifest
#   <out>/install.sh                                 the per-user install command
#
#   bash scripts/release.sh --key <minisign secret key> --base-url https://<host>/KVO-APP \
#        [--build-dir build/release] [--out dist/release] [--notes TEXT]
#   bash scripts/release.sh ... --tree <install tree> --version <semver>
#
# The secret key is given by path and never kept in the repository; a key
# made with `minisign -G -W` signs without asking for a password. The base
# URL is where the archive will be served; the manifest names the archive
# under it. Without --tree, the build folder is built and installed into a
# fresh tree (the program, its icons, its .desktop entry).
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

if [[ -z "$tree" ]]; then
  [[ -f "$build_dir/CMakeCache.txt" ]] || { echo "release: $build_dir is not a configured build folder" >&2; exit 1; }
  cmake --build "$build_dir"
  tree="$work/tree"
  cmake --install "$build_dir" --prefix "$tree" >/dev/null
  [[ -n "$version" ]] || version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
fi
[[ -x "$tree/bin/kvo-lumbrel" ]] || { echo "release: $tree has no bin/kvo-lumbrel" >&2; exit 1; }
[[ "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] ||
  { echo "release: \"$version\" is not a semantic version" >&2; exit 1; }

# The tree carries its version for the install command.
staged="$work/staged"
mkdir -p "$staged"
cp -a "$tree/." "$staged/"
printf '%s\n' "$version" >"$staged/kvo-version"

mkdir -p "$out"
name="kvo-$version-linux-x86_64.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner -czf "$out/$name" -C "$staged" .
rm -f "$out/$name.minisig"
# The trusted comment binds the archive to its version and platform; the
# updater installs it only under exactly this text (see README).
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "KVO $version linux-x86_64" >/dev/null

json_text() { # a JSON string literal of $1
  local s=$1
  s=${s//\\/\\\\}; s=${s//\"/\\\"}; s=${s//$'\n'/\\n}; s=${s//$'\r'/\\r}; s=${s//$'\t'/\\t}
  printf '"%s"' "$s"
}
signature=$(base64 -w0 "$out/$name.minisig")
cat >"$out/latest.json" <<JSON
{
  "version": $(json_text "$version"),
  "notes": $(json_text "$notes"),
  "pub_date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
  "platforms": {
    "linux-x86_64": {
      "url": $(json_text "$base_url/$name"),
      "signature": "$signature"
    }
  }
}
JSON
cp "$ROOT/scripts/install.sh" "$out/install.sh"
echo "release $version: $out/$name, $out/$name.minisig, $out/latest.json"
