#!/usr/bin/env bash
# Renders what a caller sees, in ANSI colour, to PNG: the race list of a
# join and the standings, from the door's real output on the demo game
# (scripts/demo.sh), with ansilove's CP437 font; the demo's bulletins:
# standings.ans with ansilove, standings.html as headless Chromium shows it
# (a temporary profile, no network); and the sysop's picture of who owns
# which directory (doc/ownership.dot, with graphviz's dot). Writes
# doc/race-list.png, doc/standings.png, doc/bulletin-ans.png,
# doc/bulletin-html.png and doc/ownership.png, or into $PICTURES_DIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" ansilove graphviz file chromium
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

# The bulletins that the demo's last pass wrote.
ansilove -q -f 80x25 -o "$out/bulletin-ans.png" "$work/demo/bulletins/standings.ans" >/dev/null
echo "$out/bulletin-ans.png: $(file -b "$out/bulletin-ans.png")"
# Every request goes to a port where nothing listens, and no name resolves.
chromium --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars \
	--disable-background-networking --disable-component-update --disable-sync \
	--user-data-dir="$work/profile" --proxy-server=http://127.0.0.1:9 \
	--host-resolver-rules="MAP * ~NOTFOUND" --window-size=900,1040 \
	--screenshot="$out/bulletin-html.png" "file://$work/demo/bulletins/standings.html" \
	>"$work/chromium.log" 2>&1 || { cat "$work/chromium.log" >&2; exit 1; }
echo "$out/bulletin-html.png: $(file -b "$out/bulletin-html.png")"

# Who owns which directory.
dot -Tpng:cairo:gd "$top/doc/ownership.dot" -o "$out/ownership.png"
echo "$out/ownership.png: $(file -b "$out/ownership.png")"
