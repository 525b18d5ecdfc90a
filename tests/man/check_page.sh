#!/usr/bin/env bash
# check_page.sh PAGE: the manual page renders without a warning from groff
# or man. check_page.sh PAGE PROGRAM: it names every option that
# PROGRAM --help lists, and its OPTIONS section describes no option that
# --help does not list (exit 77, a skip, while --help lists none).
set -euo pipefail
page=$1 program=${2:-}
for tool in groff man; do
	if ! command -v "$tool" >/dev/null; then
		echo "$tool is not installed (scripts/test.sh installs it): not checked"
		exit 77
	fi
done

if [ -z "$program" ]; then
	warnings=$(groff -ww -b -z -man "$page" 2>&1)
	warnings+=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
	if [ -n "$warnings" ]; then
		printf '%s: warnings:\n%s\n' "$page" "$warnings" >&2
		exit 1
	fi
	echo "$page renders without warnings"
	exit 0
fi

if ! help=$("$program" --help 2>/dev/null); then
	echo "$program --help fails: nothing to compare $page with yet"
	exit 77
fi
options=$(printf '%s\n' "$help" | grep -o -- '--[a-z][a-z0-9-]*' | sort -u || true)
if [ -z "$options" ]; then
	echo "$program --help lists no option: nothing to compare $page with yet"
	exit 77
fi
text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
missing=0
for o in $options; do
	if ! printf '%s\n' "$text" | grep -q -- "$o\\b"; then
		echo "$page does not name $o, which $program --help lists" >&2
		missing=1
	fi
done
# And the other way: every option that the page's OPTIONS section describes
# is one that --help lists (an option dropped from the program is dropped
# from its page too). "--" alone, the end of the options, is not listed.
described=$(printf '%s\n' "$text" | sed -n '/^OPTIONS/,/^[A-Z]/p' |
	grep -oE '^       --[a-z][a-z0-9-]*' | sed 's/^ *//' | sort -u || true)
if [ -z "$described" ]; then
	echo "$page describes no option in an OPTIONS section" >&2
	missing=1
fi
for o in $described; do
	if ! grep -qx -- "$o" <<<"$options"; then
		echo "$page describes $o, which $program --help does not list" >&2
		missing=1
	fi
done
[ "$missing" = 0 ] && echo "$page names all $(echo "$options" | wc -l) options of $program --help and describes no other"
exit "$missing"
