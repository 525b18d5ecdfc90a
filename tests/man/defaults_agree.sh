#!/usr/bin/env bash
# defaults_agree.sh PAGE PROGRAM: the default transfer commands that
# PROGRAM --help shows are the ones the page shows, word for word.
set -euo pipefail
page=$1 program=$2
if ! command -v groff >/dev/null; then
	echo "groff is not installed (scripts/test.sh installs it): not checked"
	exit 77
fi
help=$("$program" --help)
text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null | tr -s ' ')
failed=0
for program_word in sz rz; do
	shown=$(printf '%s\n' "$help" | grep -oE "(default: )?$program_word --[^ ].*" |
		sed 's/^default: //' | head -n 1)
	if [ -z "$shown" ]; then
		echo "$program --help shows no default command that runs $program_word" >&2
		failed=1
		continue
	fi
	if ! printf '%s\n' "$text" | grep -qxF -- " $shown"; then
		echo "$page does not show the default '$shown' that $program --help shows" >&2
		failed=1
	else
		echo "both show: $shown"
	fi
done
exit "$failed"
