#!/bin/sh
# play_game.sh BIN BASE PACKAGE: one short game with the programs in BIN,
# below BASE, on the stand-in game package in PACKAGE (its programs and
# make-turn): set-up, two callers join, download, play and upload, the turn
# runs, a caller lists the standings, the sysop starts a new game. Prints
# a transcript with BASE written as @BASE@ and BIN left out: the same for the same
# programs wherever they are installed. Stops at the first failure.
# As the README's sysop guide has it, the door may run as one user and the
# turn as another: ZENTARA_DOOR_AS and ZENTARA_TURN_AS are the commands that
# run a program as each (e.g. "runuser -u bbs --"; empty: this user). The
# transcript does not show them. Both work with the umask 002.
set -eu
bin=$1 base=$2 package=$3
sys=$base/zentara game=$base/game
door_as=${ZENTARA_DOOR_AS:-}
turn_as=${ZENTARA_TURN_AS:-}
STANDIN_TIMESTAMP=05-20-202512:00:00
export STANDIN_TIMESTAMP
umask 002

# step [AS] COMMAND...: AS (one word list, may be empty) runs the command.
step() {
	as=$1
	shift
	echo "\$ $*" | sed "s|$base|@BASE@|g; s|$bin/||"
	status=0
	$as "$@" >"$base/out" 2>&1 || status=$?
	sed "s|$base|@BASE@|g; s|archive-[0-9-]*|archive-@DATE@|g" "$base/out"
	echo "(exit status $status)"
	[ "$status" = 0 ]
}
door() { # door CALLER KEYS ACTION
	$door_as mkdir -p "$base/callers/$1"
	printf "$2" >"$base/keys"
	step "$door_as" "$bin/zentara" --system-dir "$sys" --user "$1" --colour plain \
		--transfer-dir "$base/callers/$1" "$3" <"$base/keys"
}
turn() { # turn CALLER RACE: the caller's offline client makes a turn
	(cd "$base/callers/$1" && $door_as "$package/make-turn" "player$2.rst" "player$2.trn")
}

step "$turn_as" "$bin/zentara-setup" --system-dir "$sys" --game-path "$game" \
	--upload-dir "$base/upload" --min-players 2 --max-lost-turns 3
check() { # check WHAT COMMAND...: a fact the game must have reached
	what=$1
	shift
	"$@" || { echo "not so: $what" >&2; exit 1; }
}
cd "$package"
door Alice 'A\r' j
door Bob 'B\r' j
# The game package has made no first turn yet: the runner refuses the pass
# that would erase both players, and changes nothing.
if step "$turn_as" "$bin/turnwarden" "$game"; then
	echo "not so: the runner refuses a pass before the first turn" >&2
	exit 1
fi
check "the refusal is status 1" test "$status" = 1
check "both players are kept" grep -q Bob "$game/player.dat"
# The first universe, as the game package's manual would have it made.
$turn_as ./HOST.EXE "$game"
$turn_as rm -f standin.log
door Alice 'y' d
door Bob 'y' d
turn Alice 1
turn Bob 2
door Alice '\r' u
door Bob '\r' u
check "both turn files are in the game directory" test -f "$game/player1.trn" -a -f "$game/player2.trn"
check "the log has both joins" test "$(grep -c "User is now playing as" "$sys/zentara.log")" = 2
cd "$package"
step "$turn_as" "$bin/turnwarden" --log "$package/turnwarden.log" "$game"
check "HOST.EXE took the turn files" test ! -e "$game/player1.trn" -a ! -e "$game/player2.trn"
for p in CPLAYER.EXE REF.EXE HOST.EXE; do
	check "the runner's log has $p's start" grep -q " turnwarden: starting \./$p " "$package/turnwarden.log"
	check "the runner's log has $p's end" grep -q " turnwarden: $p ended: exit status 0, after " "$package/turnwarden.log"
done
door Bob '\r' l
for f in game.dat player.dat quit.dat player1.rst player2.rst lastturn.hst; do
	[ -f "$game/$f" ] && echo "$f: $(od -An -tx1 -v "$game/$f" | tr -d ' \n' | cksum)"
done
step "$turn_as" "$bin/zentara-setup" --new-game --system-dir "$sys"
ls "$game"/archive-*/
check "the archive holds the roster" grep -q Bob "$game"/archive-*/player.dat
check "no record file is left in the game" test ! -e "$game/game.dat" -a ! -e "$game/player.dat"
