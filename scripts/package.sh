#!/usr/bin/env bash
# Builds the Debian package of the three programs with CPack into
# build-package/ (Debian's hardening flags, no tests), checks it with
# lintian (no error allowed) and prints its path. Installs what it needs
# (scripts/deps.sh @build @package) when run as root; a failing step shows
# its whole output. Usage: package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh @build @package
out=build-package
rm -rf "$out"
export CFLAGS CXXFLAGS LDFLAGS CPPFLAGS
CFLAGS=$(dpkg-buildflags --get CFLAGS)
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
CPPFLAGS=
bash scripts/quiet.sh "package.sh: configuring $out" cmake -S . -B "$out" \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTARA_WERROR=ON -DZENTARA_TESTS=OFF \
	-DCMAKE_INSTALL_PREFIX=/usr
bash scripts/quiet.sh "package.sh: building $out" cmake --build "$out" -j"$(nproc)"
(cd "$out" && bash ../scripts/quiet.sh "package.sh: cpack" fakeroot cpack -G DEB)
deb=$(ls "$out"/zentara_*.deb)

# Each library the programs link must be in Depends, and so must lrzsz.
depends=$(dpkg-deb -f "$deb" Depends)
need=(lrzsz)
for p in "${need[@]}"; do
	if ! grep -Eq "(^|, )$p( |,|$)" <<<"$depends"; then
		echo "package.sh: $deb does not depend on $p (Depends: $depends)" >&2
		exit 1
	fi
done
# The telnet layer is the door's own: libtelnet is for the tests only.
if grep -q libtelnet <<<"$depends" || ldd "$out/zentara" | grep -q libtelnet; then
	echo "package.sh: the door links libtelnet or the package depends on it" >&2
	exit 1
fi
# The menu lines, units and crontab line it ships name the programs where
# the package puts them.
unpacked=$(mktemp -d /tmp/zentara-package.XXXXXX)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
examples=$unpacked/usr/share/doc/zentara/examples
named=$(grep -rhoE '/[a-z/]*bin/(zentara|turnwarden|zentara-setup)\b' "$examples" | sort -u)
[ -n "$named" ] || { echo "package.sh: $examples names no program" >&2; exit 1; }
for p in $named; do
	if [ ! -f "$unpacked$p" ]; then
		echo "package.sh: $examples names $p, which the package does not hold" >&2
		exit 1
	fi
done
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" >&2
echo "$deb"
