#!/usr/bin/env bash
# Installs a KVO release archive for the current user:
#   bash install.sh kvo-<version>-linux-x86_64.tar.gz
#
#   $XDG_DATA_HOME/com.brackwell.kvo/install/   (default ~/.local/share/…)
#     kvo-install                 marks the folder as an installation
#     versions/<version>/         the install tree of each version
#     current -> versions/<version>
#     launch                      the launcher: starts `current`, and goes back
#                                 to `previous` when a new version fails
#   ~/.local/bin/kvo-lumbrel      starts the launcher
#   ~/.local/share/applications/com.brackwell.kvo.desktop, and the icons
#
# The updater inside KVO replaces versions in the same way, under the same
# lock. WebKitGTK and the other libraries stay system packages: they are
# checked, and the missing ones named, before anything is installed.
set -euo pipefail

archive=${1:-}
[[ -n "$archive" && -f "$archive" ]] || { echo "usage: install.sh <kvo-…-linux-x86_64.tar.gz>" >&2; exit 2; }
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
root="$data_home/com.brackwell.kvo/install"
bin_dir="$HOME/.local/bin"
# The menu entry cannot hold a line break in its command.
case "$root$bin_dir" in *$'\n'*|*$'\r'*)
  echo "install: the install folders may not hold a line break in their names" >&2; exit 1 ;;
esac

mkdir -p "$root/versions"
# The updater's lock: no update is installed, and no started version tidies
# the versions folder, while this runs.
exec 9>>"$root/.install.lock"
flock -w 120 9 || { echo "install: another install is under way in $root" >&2; exit 1; }
staging=$(mktemp -d "$root/versions/.staging-XXXXXXXX")
trap 'rm -rf "$staging"' EXIT
# Owners and modes are ours, not the archive's: folders 755, files 644 or
# 755, never setuid, setgid or sticky, whoever runs this.
tar -xzf "$archive" -C "$staging" --no-same-owner --no-same-permissions
if [[ -n "$(find "$staging" ! -type f ! -type d ! -type l -print -quit)" ]]; then
  echo "install: $archive holds entries that are neither files, folders nor links" >&2
  exit 1
fi
find "$staging" -type d -exec chmod 755 {} +
find "$staging" -type f -perm /111 -exec chmod 755 {} +
find "$staging" -type f ! -perm /111 -exec chmod 644 {} +
[[ -x "$staging/bin/kvo-lumbrel" && -f "$staging/kvo-version" ]] ||
  { echo "install: $archive is not a KVO release (no bin/kvo-lumbrel or kvo-version)" >&2; exit 1; }
version=$(head -n1 "$staging/kvo-version")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]+)?$ ]] ||
  { echo "install: the archive's version \"$version\" is not valid" >&2; exit 1; }

# The program's libraries must come from the system.
# The cover maker's programs (bin/kvo-cover-maker*) are checked with it: their
# decoders are libraries of their own.
if missing=$(for b in "$staging/bin/kvo-lumbrel" "$staging"/bin/kvo-cover-maker*; do [[ -e "$b" ]] && LC_ALL=C ldd "$b" 2>/dev/null; done |
             awk '/not found/ {print $1}' | sort -u) && [[ -n "$missing" ]]; then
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
      libgst*) pkg=libgstreamer1.0-0 ;;
      libpoppler-cpp*) pkg=libpoppler-cpp0v5 ;;
      libpoppler.so*) pkg=libpoppler126 ;;
      libtag.so*) pkg=libtag1v5 ;;
      libheif*) pkg=libheif1 ;;
      libtiff*) pkg=libtiff6 ;;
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

# A version installed by hand is wanted even if it once failed to start.
if [[ -f "$root/failed-versions" ]]; then
  { grep -vxF -- "$version" "$root/failed-versions" || true; } >"$root/.failed-versions.new"
  mv -f "$root/.failed-versions.new" "$root/failed-versions"
fi

# The launcher holds no path of its own: it finds the installation beside
# itself, so nothing of the user's folder names is pasted into code.
cat >"$root/.launch.new" <<'LAUNCHER'
#!/bin/sh
# KVO's launcher, written by the install command: every start of the
# installation, the restart after an update included, comes through here.
# It starts the current version. A version that has not yet confirmed that
# it works (it writes its name into `confirmed` once its window has been
# shown for a while) is watched: when it exits with an error or dies by a
# signal before that, `current` goes back to `previous` with one rename,
# the version is added to `failed-versions` (the updater never offers it
# again) and `previous` starts.
case $0 in */*) root=${0%/*} ;; *) root=. ;; esac
target=$(readlink "$root/current") || { echo "kvo-lumbrel: no current version in $root" >&2; exit 1; }
version=${target#versions/}
previous=$(readlink "$root/previous" 2>/dev/null) || previous=
confirmed=$(cat "$root/confirmed" 2>/dev/null) || confirmed=
case $target in /*) tree=$target ;; *) tree=$root/$target ;; esac
if [ "$version" = "$confirmed" ] || [ -z "$previous" ] || [ "$previous" = "$target" ]; then
  exec "$tree/bin/kvo-lumbrel" "$@"
fi

# A request to stop is passed on, and the end it brings is no failure.
child=
stopped=
stop() { stopped=1; [ -z "$child" ] || kill -TERM "$child" 2>/dev/null; }
trap stop HUP INT TERM
"$tree/bin/kvo-lumbrel" "$@" &
child=$!
[ -z "$stopped" ] || kill -TERM "$child" 2>/dev/null
# (wait's own note on a signal would be a second line about one failure)
wait "$child" 2>/dev/null
status=$?
while [ -n "$stopped" ] && kill -0 "$child" 2>/dev/null; do
  wait "$child" 2>/dev/null
  status=$?
done
trap - HUP INT TERM
if [ "$status" -eq 0 ] || [ -n "$stopped" ]; then exit "$status"; fi
confirmed=$(cat "$root/confirmed" 2>/dev/null) || confirmed=
[ "$version" != "$confirmed" ] || exit "$status"

# Back to the previous version, under the updater's lock.
if command -v flock >/dev/null 2>&1; then
  exec 9>>"$root/.install.lock"
  flock -w 60 9
fi
# What `previous` names now: an update made meanwhile may have changed it.
previous=$(readlink "$root/previous" 2>/dev/null) || previous=
case $previous in /*) back=$previous ;; *) back=$root/$previous ;; esac
if [ "$(readlink "$root/current")" = "$target" ] && [ -n "$previous" ] &&
  [ "$previous" != "$target" ] && [ -x "$back/bin/kvo-lumbrel" ]; then
  ln -s "$previous" "$root/.current-$$" && mv -fT "$root/.current-$$" "$root/current" || exit "$status"
  grep -qxF -- "$version" "$root/failed-versions" 2>/dev/null ||
    printf '%s\n' "$version" >>"$root/failed-versions"
  if [ "$status" -gt 128 ]; then how="died by signal $((status - 128))"; else how="exited with status $status"; fi
  echo "kvo-lumbrel: version $version $how before confirming that it works; back to ${previous#versions/}" >&2
  exec 9>&-
  exec "$back/bin/kvo-lumbrel" "$@"
fi
exit "$status"
LAUNCHER
chmod 755 "$root/.launch.new"
mv -f "$root/.launch.new" "$root/launch"

# A path in single quotes is taken as it is by the shell; a ' inside
# becomes '\''.
sh_quoted() { local s=${1//\'/\'\\\'\'}; printf "'%s'" "$s"; }
# An Exec= argument: in double quotes, with " ` $ \ escaped by a backslash,
# then every backslash doubled (the entry's string escapes come first) and
# % doubled (field codes).
desktop_quoted() {
  local s=$1
  s=${s//\\/\\\\}; s=${s//\"/\\\"}; s=${s//\`/\\\`}; s=${s//\$/\\\$}
  s=${s//\\/\\\\}; s=${s//%/%%}
  printf '"%s"' "$s"
}

mkdir -p "$bin_dir"
{
  printf '#!/bin/sh\n'
  printf 'exec %s "$@"\n' "$(sh_quoted "$root/launch")"
} >"$bin_dir/.kvo-lumbrel.new"
chmod 755 "$bin_dir/.kvo-lumbrel.new"
mv -f "$bin_dir/.kvo-lumbrel.new" "$bin_dir/kvo-lumbrel"

tree="$root/current"
apps="$data_home/applications"
mkdir -p "$apps"
if [[ -f "$tree/share/applications/com.brackwell.kvo.desktop" ]]; then
  exec_line="Exec=$(desktop_quoted "$bin_dir/kvo-lumbrel")"
  while IFS= read -r line || [[ -n "$line" ]]; do
    if [[ "$line" == Exec=* ]]; then printf '%s\n' "$exec_line"; else printf '%s\n' "$line"; fi
  done <"$tree/share/applications/com.brackwell.kvo.desktop" >"$apps/.com.brackwell.kvo.desktop.new"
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
