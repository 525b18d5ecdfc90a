#!/usr/bin/env bash
# quiet.sh WHAT COMMAND...: runs COMMAND with its output kept aside; when it
# fails, shows all of that output on standard error (cmake names the missing
# package there, not in its last lines) and ends with its status.
set -uo pipefail
what=$1
shift
log=$(mktemp /tmp/zentara-quiet.XXXXXX)
trap 'rm -f "$log"' EXIT
"$@" >"$log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
	echo "$what failed (exit status $status): $*" >&2
	cat "$log" >&2
fi
exit "$status"
