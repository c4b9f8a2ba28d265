#!/usr/bin/env bash
# Builds the Debian packages (debian/, with debhelper) from this checkout, without writing into it: the
# sources are copied into OUT/source (tracked and new files, as git sees them; edits since the last run
# only, so the package build's own build folder there stays valid and a rebuild is incremental), and the
# packages land in OUT. Usage: scripts/build-packages.sh [OUT]   (default: build/packages)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
out=$(realpath -m "${1:-build/packages}")
copy=$out/source
mkdir -p "$copy"

list=$(mktemp)
trap 'rm -f "$list" "$list.copy"' EXIT
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | tr '\0' '\n' | while IFS= read -r f; do
    [ -f "$f" ] && printf '%s\n' "$f"
  done | sort >"$list"
else
  find . -path ./build -prune -o -type f -print | sed 's|^\./||' | sort >"$list"
fi
case "$copy/" in
"$top"/*) grep -v "^${copy#"$top"/}/" "$list" >"$list.copy" && mv "$list.copy" "$list" ;;
esac

# Files gone from the checkout go from the copy too, and so do the last package build's logs and staged
# folders (debhelper would take its logs to mean the steps are done); its build folder (obj-*) stays.
(cd "$copy" && find . -type f ! -path './obj-*' | sed 's|^\./||' | sort) |
  comm -13 "$list" - | (cd "$copy" && xargs -r -d '\n' rm -f)
# -u: a file is copied only when the checkout's is newer than the last copy, so the build sees unchanged
# sources as unchanged. The copy takes the time of copying, not the checkout's: with the checkout's time, a
# file changed while an earlier package build ran could look older than the objects that build made from its
# old text, and never be compiled again.
xargs -r -d '\n' cp -u --preserve=mode --parents -t "$copy" <"$list"

rm -f "$out"/*.deb "$out"/*.ddeb "$out"/*.buildinfo "$out"/*.changes
jobs=$(nproc)
cd "$copy"
# -nc keeps the previous run's build folder; -b: binary packages only, -us -uc: unsigned.
DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -b -nc -us -uc
ls "$out"/*.deb
