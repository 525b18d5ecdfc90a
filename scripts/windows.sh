#!/usr/bin/env bash
# Cross build for 64-bit Windows, its tests under wine, and a zip of it.
#   1. GoogleTest from libgtest-dev's sources, compiled with mingw-w64 into
#      a static library under build-win/deps (the programs built for Windows
#      need no library beyond the C and C++ runtimes);
#   2. the programs, cross-built into build-win/ (cmake/mingw-w64.cmake);
#   3. CTest in build-win/ with wine as the emulator, in a wine prefix of its
#      own (build-win/wine), then, from a Linux build in build-win/linux, the
#      tests that run the Linux and Windows programs on one game directory;
#   4. build-win/zentara-win64.zip: the programs, the README and the man
#      pages rendered as text, the menu lines and the Task Scheduler line.
# WIN_NO_TESTS=1 skips step 3.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
out=$top/build-win
deps=$out/deps
jobs=$(nproc)

# libtelnet-dev is for the Linux build of step 3 only.
bash scripts/deps.sh @build @gtest g++-mingw-w64-x86-64-posix wine wine64 zip man-db groff-base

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
cmake -S . -B "$out" \
	-DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DZENTARA_WIN_DEPS="$deps" \
	-DZENTARA_WERROR=ON >/dev/null
cmake --build "$out" -j"$jobs"

if [ "${WIN_NO_TESTS:-}" != 1 ]; then
	echo "== Windows: tests under wine"
	(cd "$out" && ctest --output-on-failure -j"$jobs")
	echo "== Linux and Windows programs on one game directory; zentara.exe against zentara"
	cmake -S . -B "$out/linux" -DZENTARA_WERROR=ON -DZENTARA_WINDOWS_BIN="$out" >/dev/null
	cmake --build "$out/linux" -j"$jobs" --target cross_platform_test door_win_test >/dev/null
	(cd "$out/linux" && ctest --output-on-failure -j"$jobs" -R '^(CrossPlatform|WineDoor)\.')
fi

echo "== Windows: zip"
stage=$out/zip/zentara-win64
rm -rf "$out/zip" && mkdir -p "$stage"
for p in turnwarden.exe zentara-setup.exe zentara.exe; do
	if [ -f "$out/$p" ]; then
		cp "$out/$p" "$stage/"
	else
		echo "windows.sh: $p is not built" >&2
		exit 1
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
for f in dist/windows/*.txt; do
	sed 's/$/\r/' "$f" >"$stage/$(basename "$f")"
done
rm -f "$out/zentara-win64.zip"
(cd "$out/zip" && zip -qr "$out/zentara-win64.zip" zentara-win64)
echo "$out/zentara-win64.zip:"
unzip -l "$out/zentara-win64.zip" | sed -n '4,$p'
