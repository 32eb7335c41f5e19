#!/usr/bin/env bash
# The Debian package: built by scripts/package, checked by lintian (no error
# and no warning; every lower finding is printed), and its contents: exactly
# the expected files, the saver's link in xscreensaver's program folder, the
# desktop entry naming that link, the maintainer scripts, the dependencies
# (the libraries the programs use, no test library).
#
# usage: package_build.sh SOURCE_DIR OUT_DIR
# OUT_DIR receives the .deb for the install test. Exit status 0 on success,
# 1 on failure, 77 when dpkg-buildpackage or lintian is not installed.
usage="usage: package_build.sh SOURCE_DIR OUT_DIR"
source=$(cd "${1:?$usage}" && pwd)
out=${2:?$usage}
TEST_NAME=package_build
source "$(dirname "$0")/lib.sh"
need dpkg-buildpackage lintian
command -v dpkg-checkbuilddeps >/dev/null && (cd "$source" && dpkg-checkbuilddeps) ||
  fail "the build dependencies of debian/control are not all installed"

rm -rf "$out"
mkdir -p "$out"
"$source/scripts/package" "$out" >/dev/null || fail "scripts/package did not build the package"
debs=("$out"/voltwing_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one voltwing .deb in $out, found: ${debs[*]}"
deb=${debs[0]}
say "built $(basename "$deb")"

# --- lintian ---------------------------------------------------------------------

# Every finding, pedantic and experimental ones included, goes to the log; an
# error or a warning fails the test. Overrides would hide findings: there are
# none, and none may appear.
lintian --pedantic --display-experimental --display-info --show-overrides "$deb" "$out"/voltwing_*.changes \
  >"$out/lintian.txt" 2>"$out/lintian.err" || true
grep -v 'running with root privileges' "$out/lintian.err" >&2 || true
if [ -s "$out/lintian.txt" ]; then
  say "lintian's findings:"
  cat "$out/lintian.txt" >&2
fi
grep -q -E '^[EW]: ' "$out/lintian.txt" && fail "lintian reports errors or warnings"
grep -q -E '^O: ' "$out/lintian.txt" && fail "lintian findings are overridden"
[ ! -e "$source/debian/voltwing.lintian-overrides" ] && [ ! -e "$source/debian/source/lintian-overrides" ] ||
  fail "the package carries lintian overrides"
say "lintian: no error, no warning"

# --- contents --------------------------------------------------------------------

# Paths and link targets, as `dpkg-deb -c` lists them.
dpkg-deb -c "$deb" | awk '{ p = $6; for (i = 7; i <= NF; i++) p = p " " $i; sub(/^\./, "", p); print substr($1, 1, 1) " " p }' |
  sort >"$out/contents.txt"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
sort >"$out/expected.txt" <<EOF
d /
d /usr/
d /usr/bin/
- /usr/bin/voltwing
- /usr/bin/voltwing-idle
- /usr/bin/voltwing-record
d /usr/lib/
d /usr/lib/$multiarch/
d /usr/lib/$multiarch/voltwing/
- /usr/lib/$multiarch/voltwing/voltwing-sdl-audio.so
- /usr/lib/$multiarch/voltwing/voltwing-wayland.so
- /usr/lib/$multiarch/voltwing/voltwing-x11.so
d /usr/libexec/
d /usr/libexec/xscreensaver/
l /usr/libexec/xscreensaver/voltwing -> ../../bin/voltwing
d /usr/share/
d /usr/share/applications/
d /usr/share/applications/screensavers/
- /usr/share/applications/screensavers/voltwing.desktop
d /usr/share/doc/
d /usr/share/doc/voltwing/
- /usr/share/doc/voltwing/FONT-LICENSE
- /usr/share/doc/voltwing/README.md.gz
- /usr/share/doc/voltwing/changelog.gz
- /usr/share/doc/voltwing/copyright
d /usr/share/man/
d /usr/share/man/man1/
- /usr/share/man/man1/voltwing-idle.1.gz
- /usr/share/man/man1/voltwing-record.1.gz
d /usr/share/man/man6/
- /usr/share/man/man6/voltwing.6.gz
d /usr/share/voltwing/
- /usr/share/voltwing/voltwing-idle.desktop
d /usr/share/xscreensaver/
d /usr/share/xscreensaver/config/
- /usr/share/xscreensaver/config/voltwing.xml
EOF
diff -u "$out/expected.txt" "$out/contents.txt" >&2 || fail "the package's files differ from the expected list (- expected, + found)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = voltwing ] || fail "the package is named $(field Package)"
depends=$(field Depends)
for lib in libsdl2 libx11 libpng16 libgif libsndfile1 libdbus-1-3 libxss1; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
! grep -q -E 'gtest|gmock|benchmark' <<<"$depends" || fail "the package depends on a test library: $depends"

extract="$out/extract"
rm -rf "$extract"
mkdir -p "$extract"
dpkg-deb -x "$deb" "$extract"
dpkg-deb -e "$deb" "$extract/DEBIAN"
for f in postinst postrm triggers md5sums; do
  [ -f "$extract/DEBIAN/$f" ] || fail "the package has no $f"
done
for f in postinst postrm; do sh -n "$extract/DEBIAN/$f" || fail "$f is not valid sh"; done
grep -q '^interest-noawait /etc/X11/app-defaults$' "$extract/DEBIAN/triggers" ||
  fail "the package does not follow changes of xscreensaver's app-defaults"

entry="$extract/usr/share/applications/screensavers/voltwing.desktop"
grep -q '^Exec=/usr/libexec/xscreensaver/voltwing$' "$entry" || fail "the desktop entry does not start the saver's link"
grep -q '^OnlyShowIn=MATE;XFCE;$' "$entry" || fail "the desktop entry is not shown to MATE and Xfce"
if command -v desktop-file-validate >/dev/null; then
  # A "hint" is advice (Screensaver is not one of the menu's main categories,
  # as in the entries of Debian's own screen savers); anything more fails.
  problems=$(desktop-file-validate "$entry" 2>&1 | grep -v ': hint: ' || true)
  [ -z "$problems" ] || fail "desktop-file-validate: $problems"
fi
[ "$("$extract/usr/bin/voltwing-record" --version)" = "voltwing-record $(dpkg-deb -f "$deb" Version)" ] ||
  fail "the packaged recorder's version is not the package's"

rm -rf "$extract"
say "passed: built, lintian-clean, $(grep -c '^[-l]' "$out/contents.txt") files as expected"
