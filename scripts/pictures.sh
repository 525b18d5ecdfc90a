#!/usr/bin/env bash
# Renders what a caller sees, in ANSI colour, to PNG: the race list of a
# join and the standings, from the door's real output on the demo game
# (scripts/demo.sh), with ansilove's CP437 font; and the sysop's picture of
# who owns which directory (doc/ownership.dot, with graphviz's dot). Writes
# doc/race-list.png, doc/standings.png and doc/ownership.png, or into
# $PICTURES_DIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" ansilove graphviz file
out=${PICTURES_DIR:-$top/doc}
mkdir -p "$out"
work=$(mktemp -d /tmp/zentara-pictures.XXXXXX)
trap 'rm -rf "$work"' EXIT

DEMO_DIR=$work/demo bash "$top/scripts/demo.sh" >/dev/null
zentara() { "$top/build/zentara" --system-dir "$work/demo/bbs" --colour ansi "$@"; }

# A new caller joins: the race list, the choice of a free race, the welcome.
mkdir -p "$work/callers/Dora"
printf 'E\r' | zentara --user Dora --transfer-dir "$work/callers/Dora" j >"$work/race-list.ans"
# A player lists the standings.
printf '\r' | zentara --user Alice --transfer-dir "$work/demo/callers/Alice" l >"$work/standings.ans"

for p in race-list standings; do
	ansilove -q -f 80x25 -o "$out/$p.png" "$work/$p.ans" >/dev/null
	echo "$out/$p.png: $(file -b "$out/$p.png")"
done

dot -Tpng:cairo:gd "$top/doc/ownership.dot" -o "$out/ownership.png"
echo "$out/ownership.png: $(file -b "$out/ownership.png")"
