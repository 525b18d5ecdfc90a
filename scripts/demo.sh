#!/usr/bin/env bash
# Builds everything and plays a short demo game in a fresh demo directory
# (default ./demo, or $DEMO_DIR): three turns with four callers, settled by
# turnwarden (which writes the standings bulletins into the demo's
# bulletins directory), on the stand-in game package from tests/standin (a fixture
# that plays the outside game's part; it is not part of either program).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "${DEMO_NO_BUILD:-}" != 1 ]; then
	bash "$top/scripts/build.sh" >/dev/null
fi
bin="${DEMO_BIN:-$top/build}"
demo=$(mkdir -p "${DEMO_DIR:-$top/demo}" && cd "${DEMO_DIR:-$top/demo}" && pwd)
rm -rf "${demo:?}"/*
sys="$demo/bbs"
game="$demo/game"
upload="$demo/bbs/upload"
bulletins="$demo/bulletins"
colour=plain
[ -t 1 ] && colour=ansi

say() { printf '\n\033[1m### %s\033[0m\n' "$*"; }
[ -t 1 ] || say() { printf '\n### %s\n' "$*"; }

# door CALLER KEYS ACTION: one start of the door for CALLER, keys on stdin.
door() {
	local who=$1 keys=$2 action=$3
	mkdir -p "$demo/callers/$who"
	say "$who calls the door: zentara $action"
	printf "$keys" | "$bin/zentara" --system-dir "$sys" --user "$who" --colour "$colour" \
		--transfer-dir "$demo/callers/$who" "$action"
	echo
	if [ "$action" = d ]; then
		echo "($who now has: $(cd "$demo/callers/$who" && ls -- *.rst 2>/dev/null | tr '\n' ' '))"
	fi
}

# play_turn CALLER: the caller's offline client makes a turn from the result.
play_turn() {
	local who=$1 race=$2
	(cd "$demo/callers/$who" && "$game/make-turn" "player$race.rst" "player$race.trn")
	echo "($who plays the turn offline: player$race.trn from player$race.rst)"
}

runner() {
	say "The sysop runs the turn: turnwarden --bulletins $bulletins $game"
	local before=0
	[ -f "$game/standin.log" ] && before=$(wc -l <"$game/standin.log")
	(cd "$game" && "$bin/turnwarden" --bulletins "$bulletins" "$game") || echo "(turnwarden ended with status $?)"
	echo "(the game package ran:"
	tail -n +"$((before + 1))" "$game/standin.log" | sed 's/^/    /; s/\t/ /g'
	echo " quit.dat holds $(($(stat -c %s "$game/quit.dat" 2>/dev/null || echo 0) / 537)) record(s))"
}

say "Set-up: a system directory, the game directory and the stand-in game package"
"$bin/zentara-setup" --system-dir "$sys" --game-path "$game" --upload-dir "$upload" \
	--min-players 2 --max-lost-turns 1 --bulletin-dir "$bulletins"
for p in CPLAYER.EXE REF.EXE HOST.EXE make-turn; do
	ln -s "$bin/tests/standin" "$game/$p"
done
(cd "$game" && ./HOST.EXE "$game" && rm -f standin.log)
echo "The game package made its first universe: lastturn.hst holds $(head -c 18 "$game/lastturn.hst")"

say "Turn 1"
door Alice 'A\r' j
door Bob 'B\r' j
door Carol 'C\r' j
door Alice 'y' d
door Bob 'y' d
door Carol 'y' d
cp "$demo/callers/Bob/player2.rst" "$demo/callers/Bob/old-player2.rst"
play_turn Alice 1
play_turn Bob 2
play_turn Carol 3
door Alice '\r' u
door Alice 'y\r' u
door Bob '\r' u
door Carol '\r' u
runner

say "Turn 2"
door Alice '' d
play_turn Alice 1
door Alice '\r' u
door Bob '' d
(cd "$demo/callers/Bob" && "$game/make-turn" old-player2.rst player2.trn)
echo "(Bob makes his turn from last turn's result by mistake)"
door Bob '\r' u
door Bob 'y\r' r
door Carol '' d
echo "(Carol sends no turn this time)"
runner

say "Turn 3"
door Bob '' j
door Bob 'y' d
play_turn Bob 2
door Bob '\r' u
door Alice '' d
play_turn Alice 1
door Alice '\r' u
echo "(Carol misses a second turn in a row)"
runner
door Carol '' j

say "The standings"
door Alice '\r' l

# The lines to play on by hand, quoted so that they work as printed.
mkdir -p "$demo/callers/you"
q() { printf '%q' "$1"; }
door_line="$(q "$bin/zentara") --system-dir $(q "$sys") --user 'Your Name'"
you=$(q "$demo/callers/you")
cat <<EOT

### Play on by hand in the same demo directory
  $door_line j
  $door_line --transfer-dir $you d
  (cd $you && for r in player*.rst; do $(q "$game/make-turn") "\$r" "\${r%.rst}.trn"; done)
  $door_line --transfer-dir $you u
  $door_line l
  $door_line r
  (cd $(q "$game") && $(q "$bin/turnwarden") --bulletins $(q "$bulletins") $(q "$game"))
The BBS log is $sys/zentara.log; the bulletins are in $bulletins.
EOT
