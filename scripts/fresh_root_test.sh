#!/usr/bin/env bash
# The package in a fresh Debian 12: builds the .deb (scripts/package.sh),
# debootstraps a minimal bookworm into a temporary directory from the apt
# mirror this machine uses, installs the package there with apt-get, and
# plays one short game as an ordinary user from the installed paths only
# (tests/package/play_game.sh). The transcript must equal that of the same
# game played with the programs of build/. Needs root; skipped otherwise.
# Every mount is undone and the directory removed, also on failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if [ "$(id -u)" -ne 0 ]; then
	echo "fresh-root package test skipped: it needs root (debootstrap, chroot, mount)"
	exit 0
fi
bash scripts/deps.sh debootstrap
[ -x build/tests/standin ] || bash scripts/build.sh >/dev/null

# The Debian mirror of this machine's apt sources (deb822 or one-line form).
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
	awk '/^deb / && $3 ~ /^bookworm$/ { print $2; exit }
	     /^URIs:/ { uri = $2 } /^Suites:/ && / bookworm( |$)/ && uri != "" { print uri; exit }
	     /^$/ { uri = "" }' || true)
mirror=${mirror:-http://deb.debian.org/debian}

work=$(mktemp -d /tmp/zentara-fresh-root.XXXXXX)
root=$work/root
cleanup() {
	local m
	for m in "$root/proc" "$root/dev/pts" "$root/dev"; do
		if mountpoint -q "$m" 2>/dev/null; then
			umount "$m" || umount -l "$m"
		fi
	done
	if findmnt -rno TARGET | grep -q "^$root"; then
		echo "fresh-root: a mount is left under $root; not removing it" >&2
		return 1
	fi
	rm -rf --one-file-system "$work"
}
trap cleanup EXIT

echo "== the package"
deb=$(bash scripts/package.sh | tail -n 1)
echo "$deb: $(stat -c %s "$deb") bytes; Depends: $(dpkg-deb -f "$deb" Depends)"

echo "== debootstrap bookworm (minbase) from $mirror"
t0=$(date +%s)
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
	{ tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
t1=$(date +%s)
echo "debootstrap took $((t1 - t0)) s"

mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
	DEBIAN_FRONTEND=noninteractive LC_ALL=C "$@"; }

echo "== apt-get install ./$(basename "$deb")"
in_root apt-get update -qq
t0=$(date +%s)
in_root apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
	{ cat "$work/install.log" >&2; exit 1; }
t1=$(date +%s)
echo "apt-get install took $((t1 - t0)) s (with its dependencies: $(grep -c '^Unpacking' "$work/install.log" || true) packages)"
for p in zentara turnwarden zentara-setup; do
	[ "$(in_root sh -c "command -v $p")" = "/usr/bin/$p" ] || { echo "$p is not at /usr/bin/$p" >&2; exit 1; }
done
in_root dpkg -L zentara | grep -qx /usr/share/man/man8/turnwarden.8.gz
in_root sh -c 'command -v sz >/dev/null && command -v rz >/dev/null' ||
	{ echo "lrzsz did not come with the package" >&2; exit 1; }

echo "== one short game in the fresh root, as the user bbs"
in_root useradd --system --user-group --create-home bbs
install -d -m 0755 "$root/srv/bbs" "$root/srv/bbs/package" "$root/opt/standin"
install -m 0755 build/tests/standin "$root/opt/standin/standin"
for p in CPLAYER.EXE REF.EXE HOST.EXE make-turn; do
	ln -s /opt/standin/standin "$root/srv/bbs/package/$p"
done
install -m 0644 tests/package/play_game.sh "$root/opt/standin/"
in_root chown -R bbs:bbs /srv/bbs
chroot --userspec=bbs:bbs "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/bbs \
	/bin/sh /opt/standin/play_game.sh /usr/bin /srv/bbs /srv/bbs/package >"$work/installed.txt" 2>&1 ||
	{ cat "$work/installed.txt" >&2; echo "the game in the fresh root failed" >&2; exit 1; }

echo "== the same game with the programs of build/"
host=$work/host
mkdir -p "$host/package"
for p in CPLAYER.EXE REF.EXE HOST.EXE make-turn; do
	ln -s "$top/build/tests/standin" "$host/package/$p"
done
sh tests/package/play_game.sh "$top/build" "$host" "$host/package" >"$work/built.txt" 2>&1 ||
	{ cat "$work/built.txt" >&2; echo "the game with build/ failed" >&2; exit 1; }
if ! diff -u "$work/built.txt" "$work/installed.txt"; then
	echo "the installed programs played the game differently" >&2
	exit 1
fi
echo "the installed game matches the built one: $(grep -c '^\$ ' "$work/installed.txt") steps"
