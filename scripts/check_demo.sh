#!/usr/bin/env bash
# The demo's closing lines work as printed: plays the demo into a temporary
# directory (whose name has a blank), then runs each printed line with a
# caller's keys on its input, and checks what each step must leave behind.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/zentara-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
demo="$work/demo dir"
DEMO_NO_BUILD=${DEMO_NO_BUILD:-} DEMO_DIR=$demo bash "$top/scripts/demo.sh" >"$work/demo.out"
sed -n '/^### Play on by hand/,/^The BBS log/p' "$work/demo.out" | sed -n 's/^  //p' >"$work/lines"
[ "$(wc -l <"$work/lines")" = 7 ] || { cat "$work/demo.out" >&2; echo "check_demo: no closing lines" >&2; exit 1; }

game="$demo/game"
keys=('D\r' 'y\r' '' '\r' '\r' 'y\r' '')
checks=(
	"grep -q 'Your Name' \"\$game/player.dat\""
	"test -f \"\$demo/callers/you/player4.rst\""
	"test -f \"\$demo/callers/you/player4.trn\""
	"test -f \"\$game/player4.trn\""
	"true"
	"! grep -q 'Your Name' \"\$game/player.dat\" && grep -q 'Your Name' \"\$game/quit.dat\""
	"test ! -e \"\$game/player4.trn\""
)
i=0
while IFS= read -r line; do
	status=0
	printf "${keys[$i]}" | bash -c "$line" >"$work/step.out" 2>&1 || status=$?
	if [ "$status" != 0 ] || ! eval "${checks[$i]}"; then
		cat "$work/step.out" >&2
		echo "check_demo: this closing line of the demo does not work as printed (status $status):" >&2
		echo "  $line" >&2
		exit 1
	fi
	i=$((i + 1))
done <"$work/lines"
echo "the demo's $i closing lines work as printed"
