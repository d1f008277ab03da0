#!/usr/bin/env bash
# Installs a KVO release archive for the current user:
#   bash install.sh kvo-<version>-linux-x86_64.tar.gz
#
#   $XDG_DATA_HOME/com.brackwell.kvo/install/   (default ~/.local/share/…)
#     kvo-install                 marks the folder as an installation
#     versions/<version>/         the install tree of each version
#     current -> versions/<version>
#   ~/.local/bin/kvo-lumbrel      the launcher (starts the current version)
#   ~/.local/share/applications/com.brackwell.kvo.desktop, and the icons
#
# The updater inside KVO replaces versions in the same way. WebKitGTK and the
# other libraries stay system packages: they are checked, and the missing
# ones named, before anything is installed.
set -euo pipefail

archive=${1:-}
[[ -n "$archive" && -f "$archive" ]] || { echo "usage: install.sh <kvo-…-linux-x86_64.tar.gz>" >&2; exit 2; }
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
root="$data_home/com.brackwell.kvo/install"
bin_dir="$HOME/.local/bin"

mkdir -p "$root/versions"
staging=$(mktemp -d "$root/versions/.staging-XXXXXXXX")
trap 'rm -rf "$staging"' EXIT
tar -xzf "$archive" -C "$staging" --no-same-owner
[[ -x "$staging/bin/kvo-lumbrel" && -f "$staging/kvo-version" ]] ||
  { echo "install: $archive is not a KVO release (no bin/kvo-lumbrel or kvo-version)" >&2; exit 1; }
version=$(head -n1 "$staging/kvo-version")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]+)?$ ]] ||
  { echo "install: the archive's version \"$version\" is not valid" >&2; exit 1; }

# The program's libraries must come from the system.
if missing=$(LC_ALL=C ldd "$staging/bin/kvo-lumbrel" 2>/dev/null | awk '/not found/ {print $1}') && [[ -n "$missing" ]]; then
  echo "install: these libraries are missing; install them with apt-get first:" >&2
  while read -r lib; do
    case "$lib" in
      libwebkit2gtk-4.1*|libjavascriptcoregtk-4.1*) pkg=libwebkit2gtk-4.1-0 ;;
      libsoup-3.0*) pkg=libsoup-3.0-0 ;;
      libgtk-3*|libgdk-3*) pkg=libgtk-3-0 ;;
      libsodium*) pkg=libsodium23 ;;
      libsqlite3*) pkg=libsqlite3-0 ;;
      libicu*) pkg=libicu72 ;;
      libjpeg*) pkg=libjpeg62-turbo ;;
      libpng16*) pkg=libpng16-16 ;;
      libwebp*) pkg=libwebp7 ;;
      libbrotli*) pkg=libbrotli1 ;;
      *) pkg="(the package that provides $lib)" ;;
    esac
    echo "  $lib  ->  $pkg" >&2
  done <<<"$missing"
  exit 1
fi
# Media playback needs GStreamer's plugins; without them the rest works.
if command -v dpkg-query >/dev/null; then
  for p in gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      echo "install: note: $p is not installed; some audio and video will not play" >&2
  done
fi

# The tree first, whole; then one rename of the `current` link.
if [[ -e "$root/versions/$version" ]]; then
  aside=$(mktemp -d "$root/versions/.old-XXXXXXXX")
  mv -T "$root/versions/$version" "$aside/tree"
  rm -rf "$aside"
fi
mv -T "$staging" "$root/versions/$version"
trap - EXIT
sync -f "$root/versions/$version" 2>/dev/null || sync
touch "$root/kvo-install"
old=$(readlink "$root/current" 2>/dev/null || true)
if [[ -n "$old" && "$old" != "versions/$version" ]]; then
  ln -sfn "$old" "$root/.previous-new" && mv -T "$root/.previous-new" "$root/previous"
fi
ln -sfn "versions/$version" "$root/.current-new"
mv -T "$root/.current-new" "$root/current"

mkdir -p "$bin_dir"
cat >"$bin_dir/.kvo-lumbrel.new" <<LAUNCHER
#!/bin/sh
exec "$root/current/bin/kvo-lumbrel" "\$@"
LAUNCHER
chmod 755 "$bin_dir/.kvo-lumbrel.new"
mv -f "$bin_dir/.kvo-lumbrel.new" "$bin_dir/kvo-lumbrel"

tree="$root/current"
apps="$data_home/applications"
mkdir -p "$apps"
if [[ -f "$tree/share/applications/com.brackwell.kvo.desktop" ]]; then
  sed "s|^Exec=.*|Exec=$bin_dir/kvo-lumbrel|" "$tree/share/applications/com.brackwell.kvo.desktop" \
    >"$apps/.com.brackwell.kvo.desktop.new"
  mv -f "$apps/.com.brackwell.kvo.desktop.new" "$apps/com.brackwell.kvo.desktop"
fi
if [[ -d "$tree/share/icons/hicolor" ]]; then
  (cd "$tree/share/icons" && find hicolor -name 'com.brackwell.kvo.*' -type f) | while read -r icon; do
    mkdir -p "$data_home/icons/$(dirname "$icon")"
    cp -f "$tree/share/icons/$icon" "$data_home/icons/$icon"
  done
fi
command -v update-desktop-database >/dev/null && update-desktop-database -q "$apps" 2>/dev/null || true
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$data_home/icons/hicolor" 2>/dev/null || true

echo "KVO $version installed: $bin_dir/kvo-lumbrel"
case ":$PATH:" in *":$bin_dir:"*) ;; *) echo "note: $bin_dir is not on your PATH" ;; esac
