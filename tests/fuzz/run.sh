#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a
# bounded time, all at once. Fails on any crash, hang, leak, sanitizer
# report or broken check; prints the executions (and coverage) per target.
#
# Settings (environment):
#   ZENTARA_FUZZ_SECONDS  seconds per target (default 60)
#   ZENTARA_FUZZ_TARGETS  the targets to run (default all)
#   ZENTARA_FUZZ_BUILD    build directory (default <root>/build-fuzz)
#   ZENTARA_FUZZ_OUT      logs, grown corpora and crash files
#                         (default <build>/fuzz-run; emptied first)
#   ZENTARA_FUZZ_JOBS     targets run at the same time (default: all)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${ZENTARA_FUZZ_SECONDS:-60}
build=${ZENTARA_FUZZ_BUILD:-$root/build-fuzz}
out=${ZENTARA_FUZZ_OUT:-$build/fuzz-run}
all="fuzz_runner fuzz_telnet fuzz_door fuzz_door_join fuzz_door_download fuzz_door_upload fuzz_door_resign fuzz_door_standings"
targets=${ZENTARA_FUZZ_TARGETS:-$all}
jobs=${ZENTARA_FUZZ_JOBS:-$(wc -w <<<"$targets")}
export CC=${CC:-clang-14} CXX=${CXX:-clang++-14}

# The fuzz mode of the whole project; when the project does not configure,
# tests/fuzz on its own (it needs nothing else of the tree).
mkdir -p "$build"
if cmake -S "$root" -B "$build" -DZENTARA_FUZZ=ON -DZENTARA_TESTS=ON >"$build/fuzz-configure.log" 2>&1; then
	bin=$build/fuzz
else
	echo "note: the project does not configure in fuzz mode (see $build/fuzz-configure.log);" \
		"building tests/fuzz on its own"
	cmake -S "$here" -B "$build/standalone" >/dev/null || exit 1
	build=$build/standalone
	bin=$build/fuzz
fi
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets >"$build/fuzz-build.log" 2>&1 ||
	{ cat "$build/fuzz-build.log"; echo "FAIL: the fuzz targets do not build"; exit 1; }

rm -rf "$out"
mkdir -p "$out"
# The targets' sandboxes; a crashing run cannot remove its own.
base=/dev/shm
[ -w "$base" ] || base=${TMPDIR:-/tmp}
ZENTARA_FUZZ_TMP=$(mktemp -d "$base/zentara-fuzz-run-XXXXXX") || exit 1
export ZENTARA_FUZZ_TMP
trap 'rm -rf "$ZENTARA_FUZZ_TMP"' EXIT
run_one() {
	local t=$1 dirs=()
	mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
	for d in "$here/seeds/$t" "$here/regressions/$t"; do
		[ -d "$d" ] && [ -n "$(ls -A "$d")" ] && dirs+=("$d")
	done
	timeout -k 10 $((seconds + 120)) "$bin/$t" -max_total_time="$seconds" -timeout=10 \
		-rss_limit_mb=2048 -print_final_stats=1 -dict="$here/zentara.dict" \
		-artifact_prefix="$out/artifacts/$t/" "$out/corpus/$t" "${dirs[@]}" \
		>"$out/$t.log" 2>&1
	echo $? >"$out/$t.status"
}

pids=()
for t in $targets; do
	while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
		wait -n
	done
	run_one "$t" &
	pids+=($!)
done
for p in "${pids[@]}"; do
	wait "$p"
done

failed=0
printf '%-22s %12s %8s  %s\n' target executions coverage result
for t in $targets; do
	log=$out/$t.log
	status=$(cat "$out/$t.status" 2>/dev/null || echo missing)
	execs=$(grep -a -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}')
	cov=$(grep -a -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
	result=ok
	if [ "$status" != 0 ]; then
		result="FAIL (status $status)"
	fi
	if grep -a -q -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|ZENTARA FUZZ CHECK FAILED|SUMMARY: libFuzzer' "$log"; then
		result="FAIL ($(grep -a -m1 -o -E 'ERROR: [A-Za-z]+: [a-z-]+|runtime error:.*|ZENTARA FUZZ CHECK FAILED.*|SUMMARY: libFuzzer: [a-z -]+' "$log" | head -1))"
	fi
	[ -z "$execs" ] && [ "$result" = ok ] && result="FAIL (no final stats)"
	[ "$result" = ok ] || failed=1
	printf '%-22s %12s %8s  %s\n' "$t" "${execs:--}" "${cov:--}" "$result"
done
if [ "$failed" != 0 ]; then
	echo "FAIL: see the logs and crash files under $out"
	for f in "$out"/artifacts/*/*; do
		[ -e "$f" ] && echo "  $f"
	done
	exit 1
fi
echo "all fuzz targets ran $seconds s each without a fault"
