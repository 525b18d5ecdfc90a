#!/usr/bin/env bash
# Cross build for 64-bit Windows, its tests under wine, and a zip of it.
#   1. libinih from Debian's own source package (the version the Linux
#      build links), and GoogleTest from libgtest-dev's sources,
#      compiled with mingw-w64 into static libraries under build-win/deps;
#   2. the programs, cross-built into build-win/ (cmake/mingw-w64.cmake);
#   3. CTest in build-win/ with wine as the emulator, in a wine prefix of its
#      own (build-win/wine), then, from a Linux build in build-win/linux, the
#      tests that run the Linux and Windows programs on one game directory;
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
	if ! (cd "$out/src" && apt-get source -qq "$src=$version" >"$out/src/$name.log" 2>&1); then
		echo "windows.sh: apt-get source $src=$version failed:" >&2
		grep -E '^(E|Err):' "$out/src/$name.log" | sed 's/^/    /' >&2
		return 1
	fi
	local dir
	dir=$(find "$out/src" -maxdepth 1 -type d -name "$src-*" | head -n 1)
	mv "$dir" "$out/src/$name"
	echo "$version" >"$out/src/$name.version"
}

echo "== Windows: libraries from Debian's sources"

# static_lib NAME SOURCEDIR HEADER... -- CFILE... [-- CFLAGS...]: compiles the
# C files with mingw into $deps/lib/libNAME.a, installs the headers and a
# pkg-config file, as the Linux packages provide them.
static_lib() {
	local name=$1 dir=$2 version=$3
	shift 3
	local headers=() files=() flags=()
	while [ $# -gt 0 ] && [ "$1" != -- ]; do headers+=("$1"); shift; done
	shift
	while [ $# -gt 0 ] && [ "$1" != -- ]; do files+=("$1"); shift; done
	[ $# -gt 0 ] && shift
	flags=("$@")
	local obj=$out/obj/$name
	rm -rf "$obj" && mkdir -p "$obj" "$deps/lib/pkgconfig" "$deps/include"
	local f
	for f in "${files[@]}"; do
		"$cc" -O2 ${flags[@]+"${flags[@]}"} -c "$dir/$f" -o "$obj/$(basename "$f" .c).o"
	done
	"$ar" rcs "$deps/lib/lib$name.a" "$obj"/*.o
	for f in "${headers[@]}"; do cp "$dir/$f" "$deps/include/"; done
	cat >"$deps/lib/pkgconfig/$name.pc" <<PC
prefix=$deps
Name: $name
Description: $name, built for Windows from Debian's source package
Version: $version
Libs: -L\${prefix}/lib -l$name
Cflags: -I\${prefix}/include ${flags[*]+${flags[*]}}
PC
}

# The libraries come from Debian's sources where the archive serves them;
# without them the programs that need them (zentara-setup.exe, and the
# door) are left out of the build, and this says so.
have_libs=1
if fetch inih libinih-dev; then
	static_lib inih "$out/src/inih" "$(cat "$out/src/inih.version")" ini.h -- ini.c
else
	have_libs=0
	echo "windows.sh: Debian's source of libinih could not be fetched;" \
		"building without it" >&2
fi

# GoogleTest from the sources that libgtest-dev ships in /usr/src.
if [ ! -f "$deps/lib/libgtest.a" ]; then
	echo "== Windows: GoogleTest"
	cmake -S /usr/src/googletest -B "$out/obj/googletest" \
		-DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_INSTALL_PREFIX="$deps" -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF >/dev/null
	cmake --build "$out/obj/googletest" -j"$jobs" >/dev/null
	cmake --install "$out/obj/googletest" >/dev/null
fi

# Wine's own prefix in the build directory; its server runs for the whole
# build and test and is stopped at the end. Its services start once here
# with every output on /dev/null, so that nothing later waits on them.
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
# (-p keeps the server up between programs; it fails when one runs already.)
wineserver -p >/dev/null 2>&1 </dev/null || true
wineboot -i >/dev/null 2>&1 </dev/null

echo "== Windows: build"
PKG_CONFIG_LIBDIR=$deps/lib/pkgconfig cmake -S . -B "$out" \
	-DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DZENTARA_WIN_DEPS="$deps" \
	-DZENTARA_WERROR=ON >/dev/null
cmake --build "$out" -j"$jobs"

if [ "${WIN_NO_TESTS:-}" != 1 ]; then
	echo "== Windows: tests under wine"
	(cd "$out" && ctest --output-on-failure -j"$jobs")
	echo "== Linux and Windows programs on one game directory"
	cmake -S . -B "$out/linux" -DZENTARA_WERROR=ON -DZENTARA_WINDOWS_BIN="$out" >/dev/null
	cmake --build "$out/linux" -j"$jobs" --target cross_platform_test >/dev/null
	(cd "$out/linux" && ctest --output-on-failure -R '^CrossPlatform\.')
fi

echo "== Windows: zip"
stage=$out/zip/zentara-win64
rm -rf "$out/zip" && mkdir -p "$stage"
for p in turnwarden.exe zentara-setup.exe zentara.exe; do
	if [ -f "$out/$p" ]; then
		cp "$out/$p" "$stage/"
	else
		echo "windows.sh: $p is not built; the zip goes without it" >&2
	fi
done
sed 's/$/\r/' README.md >"$stage/README.txt"
if [ -d man ]; then
	for page in man/*.[1-8]; do
		[ -f "$page" ] || continue
		MANWIDTH=80 man -l -Tutf8 "$page" 2>/dev/null | col -bx | sed 's/$/\r/' \
			>"$stage/$(basename "$page").txt"
	done
fi
rm -f "$out/zentara-win64.zip"
(cd "$out/zip" && zip -qr "$out/zentara-win64.zip" zentara-win64)
echo "$out/zentara-win64.zip:"
unzip -l "$out/zentara-win64.zip" | sed -n '4,$p'
