#!/usr/bin/env bash
# Cross build for 64-bit Windows, its tests under wine, and a zip of it.
#   1. libinih and libtelnet from Debian's own source packages (the versions
#      the Linux build links), and GoogleTest from libgtest-dev's sources,
#      compiled with mingw-w64 into static libraries under build-win/deps;
#   2. the programs, cross-built into build-win/ (cmake/mingw-w64.cmake);
#   3. CTest in build-win/ with wine as the emulator, in a wine prefix of its
#      own (build-win/wine), then the tests in build/ that run the Linux and
#      Windows programs on one game directory;
#   4. build-win/zentara-win64.zip: the programs, the README and the man
#      pages rendered as text.
# WIN_NO_TESTS=1 skips step 3.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
out=$top/build-win
deps=$out/deps
jobs=$(nproc)
host=x86_64-w64-mingw32
cc=$host-gcc-posix
ar=$host-ar

bash scripts/deps.sh cmake make g++ pkg-config libinih-dev libtelnet-dev libgtest-dev \
	dpkg-dev g++-mingw-w64-x86-64-posix wine wine64 zip man-db groff-base

# apt-get source needs deb-src entries; add them for the mirrors that the
# deb entries already use, when none are there.
ensure_deb_src() {
	if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
		return
	fi
	if [ "$(id -u)" -ne 0 ]; then
		echo "windows.sh: no deb-src entries for apt-get source (run as root, or add them)" >&2
		exit 1
	fi
	local list=/etc/apt/sources.list.d/zentara-deb-src.sources
	: >"$list.new"
	local f
	for f in /etc/apt/sources.list.d/*.sources; do
		[ -f "$f" ] && [ "$f" != "$list" ] || continue
		grep -q '^Types:.*\bdeb\b' "$f" || continue
		sed 's/^Types:.*/Types: deb-src/' "$f" >>"$list.new"
		echo >>"$list.new"
	done
	if [ -f /etc/apt/sources.list ]; then
		grep -E '^deb[[:space:]]' /etc/apt/sources.list | sed 's/^deb/deb-src/' |
			while read -r line; do echo "$line"; done >/etc/apt/sources.list.d/zentara-deb-src.list
	fi
	mv "$list.new" "$list"
	apt-get update -qq
}

# fetch NAME BINARY: unpacks the source package of the installed binary
# package, at its version, into $out/src/NAME, once.
fetch() {
	local name=$1 bin=$2 src version
	src=$(dpkg-query -W -f='${source:Package}' "$bin")
	version=$(dpkg-query -W -f='${source:Version}' "$bin")
	if [ -f "$out/src/$name.version" ] && [ "$(cat "$out/src/$name.version")" = "$version" ]; then
		return
	fi
	ensure_deb_src
	rm -rf "${out:?}/src/$name" "$out/src/$src"_* "$out/src/$src"-*
	mkdir -p "$out/src"
	(cd "$out/src" && apt-get source -qq "$src=$version" >/dev/null 2>&1) || {
		echo "windows.sh: apt-get source $src=$version failed" >&2
		exit 1
	}
	local dir
	dir=$(find "$out/src" -maxdepth 1 -type d -name "$src-*" | head -n 1)
	mv "$dir" "$out/src/$name"
	echo "$version" >"$out/src/$name.version"
}

echo "== Windows: libraries from Debian's sources"
fetch inih libinih-dev
fetch libtelnet libtelnet-dev
