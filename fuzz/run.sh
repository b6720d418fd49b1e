#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time on a scratch copy of its
# seed corpus, so that nothing is written into the repository.
#
# Usage: fuzz/run.sh <seconds-per-target> [target...]     (default: every target under fuzz/corpus)
#   QM_FUZZ_RUNS  also stop a target after this many executions
#   QM_FUZZ_JOBS  targets run at the same time (default 1)
#   QM_FUZZ_KEEP  keep the grown corpora, logs and crash inputs in this directory
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh <seconds-per-target> [target...]}
shift
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz
jobs=${QM_FUZZ_JOBS:-1}
json_suite=${QM_SHARED_DIR:-$root/../shared}/data/jsontestsuite/test_parsing

if [ $# -gt 0 ]; then
	targets=("$@")
else
	targets=()
	for dir in fuzz/corpus/*/; do
		targets+=("$(basename "$dir")")
	done
fi

if [ -n "${QM_FUZZ_KEEP:-}" ]; then
	scratch=$QM_FUZZ_KEEP
	mkdir -p "$scratch"
else
	scratch=$(mktemp -d)
	trap 'rm -rf "$scratch"' EXIT
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQM_FUZZ=ON -DQM_WITH_ENGINE=OFF -DBUILD_TESTING=OFF >/dev/null
ninja -C "$build" "${targets[@]}"

dictionary_for() {
	case $1 in
	fuzz_options) echo fuzz/options.dict ;;
	fuzz_sanitizers) echo fuzz/sanitizers.dict ;;
	*) echo fuzz/json.dict ;;
	esac
}

run_target() {
	local target=$1
	local work=$scratch/$target
	mkdir -p "$work/corpus" "$work/crashes"
	cp fuzz/corpus/"$target"/* "$work/corpus/"
	# A loaded machine can stall a process for seconds; only a unit slower than a minute is a finding.
	local args=(-max_total_time="$seconds" -timeout=60 -max_len=16384 -print_final_stats=1
		-artifact_prefix="$work/crashes/" -dict="$(dictionary_for "$target")" "$work/corpus")
	if [ -n "${QM_FUZZ_RUNS:-}" ]; then
		args+=(-runs="$QM_FUZZ_RUNS")
	fi
	# The public JSON parsing suite seeds every target that reads JSON (read only: new inputs go to the copy).
	if [ "$(dictionary_for "$target")" = fuzz/json.dict ] && [ -d "$json_suite" ]; then
		args+=("$json_suite")
	fi
	local status=ok
	"$build/fuzz/$target" "${args[@]}" >"$work/log" 2>&1 || status=FAILED
	local executions seconds_used
	executions=$(sed -n 's/^stat::number_of_executed_units: //p' "$work/log")
	seconds_used=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$work/log")
	echo "$target: $status, ${executions:-?} executions in ${seconds_used:-?} s, corpus $(ls "$work/corpus" | wc -l) inputs" \
		>"$work/result"
	if [ "$status" != ok ]; then
		tail -n 60 "$work/log" >>"$work/result"
	fi
}

for target in "${targets[@]}"; do
	while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
		wait -n || true
	done
	run_target "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
	cat "$scratch/$target/result"
	grep -q "^$target: ok" "$scratch/$target/result" || failed=1
done
exit $failed
