#!/usr/bin/env bash
# The package in a fresh Debian 12, as a new sysop meets it: debootstraps a
# minimal bookworm into a temporary directory from the apt mirror this
# machine uses, clones this checkout into it (git clone: what is committed),
# builds the .deb there with scripts/package.sh and only what that installs,
# installs it with apt-get, runs the README's set-up lines as printed (users,
# group, directories; the stand-in game package built from the package's doc
# directory), and plays one short game there (tests/package/play_game.sh),
# the door as bbs and the turn as sysop. The transcript must equal that of
# the same game played with the programs of build/. Needs root; skipped
# otherwise. Every mount is undone and the directory removed, also on failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if [ "$(id -u)" -ne 0 ]; then
	echo "fresh-root package test skipped: it needs root (debootstrap, chroot, mount)"
	exit 0
fi
bash scripts/deps.sh debootstrap git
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

echo "== debootstrap bookworm (minbase) from $mirror"
t0=$(date +%s)
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
	{ tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
t1=$(date +%s)
echo "debootstrap took $((t1 - t0)) s"

mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
	DEBIAN_FRONTEND=noninteractive LC_ALL=C "$@"; }

echo "== the package, built in the fresh root from a clean clone"
git clone -q "$top" "$root/usr/src/zentara"
echo "cloned $(git -C "$root/usr/src/zentara" log -1 --format='%h %s')"
t0=$(date +%s)
in_root bash -c 'cd /usr/src/zentara && bash scripts/package.sh' >"$work/package.log" 2>&1 ||
	{ cat "$work/package.log" >&2; echo "package.sh failed in the fresh root" >&2; exit 1; }
t1=$(date +%s)
deb=$(tail -n 1 "$work/package.log")
echo "package.sh took $((t1 - t0)) s (with the build packages it installed)"
echo "$deb: $(stat -c %s "$root/usr/src/zentara/$deb") bytes; Depends: $(dpkg-deb -f "$root/usr/src/zentara/$deb" Depends)"

echo "== apt-get install ./$(basename "$deb")"
t0=$(date +%s)
in_root apt-get install -y -qq --no-install-recommends "/usr/src/zentara/$deb" >"$work/install.log" 2>&1 ||
	{ cat "$work/install.log" >&2; exit 1; }
t1=$(date +%s)
echo "apt-get install took $((t1 - t0)) s"
for p in zentara turnwarden zentara-setup; do
	[ "$(in_root sh -c "command -v $p")" = "/usr/bin/$p" ] || { echo "$p is not at /usr/bin/$p" >&2; exit 1; }
done
in_root dpkg -L zentara | grep -qx /usr/share/man/man8/turnwarden.8.gz
in_root sh -c 'command -v sz >/dev/null && command -v rz >/dev/null' ||
	{ echo "lrzsz did not come with the package" >&2; exit 1; }

# The indented lines between "<!-- NAME" and "<!-- NAME end -->" in the
# README, as a script: what a sysop types, with sudo standing for what it
# does for root (sudo -u USER runs as USER).
readme_block() {
	{
		echo 'set -eu'
		echo 'sudo() { if [ "$1" = -u ]; then u=$2; shift 2; runuser -u "$u" -- "$@"; else "$@"; fi; }'
		awk -v name="$1" '
			index($0, "<!-- " name " end -->") == 1 { on = 0 }
			on && /^    / { print substr($0, 5) }
			index($0, "<!-- " name ":") == 1 { on = 1 }' README.md
	}
}
run_block() { # run_block NAME: the README's block NAME, as root in the fresh root
	readme_block "$1" >"$root/tmp/$1.sh"
	grep -q . <(sed -n '3,$p' "$root/tmp/$1.sh") || { echo "README has no block $1" >&2; exit 1; }
	echo "-- README: $1"
	sed -n '3,$s/^/   /p' "$root/tmp/$1.sh"
	in_root sh "/tmp/$1.sh" || { echo "README's $1 lines failed" >&2; exit 1; }
}

echo "== the README's set-up, as printed"
run_block sysop-setup
# The stand-in is built as sysop, in the package directory.
readme_block standin >"$root/tmp/standin.sh"
echo "-- README: standin (as sysop)"
sed -n '3,$s/^/   /p' "$root/tmp/standin.sh"
in_root runuser -u sysop -- sh /tmp/standin.sh || { echo "README's standin lines failed" >&2; exit 1; }
for p in CPLAYER.EXE REF.EXE HOST.EXE make-turn; do
	[ -x "$root/srv/bbs/game-package/$p" ] || { echo "the stand-in's $p is missing" >&2; exit 1; }
done
# Where the test's callers keep their files (their terminals' side).
install -d -m 0755 "$root/srv/bbs/callers"
in_root chown bbs:bbs /srv/bbs/callers
install -m 0644 tests/package/play_game.sh "$root/tmp/"

echo "== one short game in the fresh root: the door as bbs, the turn as sysop"
in_root env ZENTARA_DOOR_AS="runuser -u bbs --" ZENTARA_TURN_AS="runuser -u sysop --" \
	sh /tmp/play_game.sh /usr/bin /srv/bbs /srv/bbs/game-package >"$work/installed.txt" 2>&1 ||
	{ cat "$work/installed.txt" >&2; echo "the game in the fresh root failed" >&2; exit 1; }
in_root ls -l /srv/bbs/game | sed 's/^/   /'

echo "== the same game with the programs of build/"
host=$work/host
mkdir -p "$host/game-package"
for p in CPLAYER.EXE REF.EXE HOST.EXE make-turn; do
	ln -s "$top/build/tests/standin" "$host/game-package/$p"
done
sh tests/package/play_game.sh "$top/build" "$host" "$host/game-package" >"$work/built.txt" 2>&1 ||
	{ cat "$work/built.txt" >&2; echo "the game with build/ failed" >&2; exit 1; }
if ! diff -u "$work/built.txt" "$work/installed.txt"; then
	echo "the installed programs played the game differently" >&2
	exit 1
fi
echo "the installed game matches the built one: $(grep -c '^\$ ' "$work/installed.txt") steps"
