#!/usr/bin/env bash
# What carrying the engine costs the client: start-up time and peak resident memory of `--help` and of one
# `search` against the fake owner, for the executable with the engine and for a build of the client alone.
# Usage: bench/engine_cost.sh ENGINE_BUILD CLIENT_BUILD
#   ENGINE_BUILD: a build tree configured as usual (QM_WITH_ENGINE=ON)
#   CLIENT_BUILD: a build tree configured with -DQM_WITH_ENGINE=OFF
set -euo pipefail
if [[ $# -ne 2 ]]; then
	echo "usage: $0 ENGINE_BUILD CLIENT_BUILD" >&2
	exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
engine_client=$(cd "$1" && pwd)/quillmarsh-agent-memory
alone_client=$(cd "$2" && pwd)/quillmarsh-agent-memory
fake_owner=$(cd "$1" && pwd)/tests/support/fake-owner
for tool in hyperfine jq /usr/bin/time; do
	command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
for program in "$engine_client" "$alone_client" "$fake_owner"; do
	[[ -x $program ]] || { echo "not built: $program" >&2; exit 1; }
done

work=$(mktemp -d)
owner_pid=
cleanup() {
	[[ -n $owner_pid ]] && kill "$owner_pid" 2>/dev/null
	wait 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT
export LC_ALL=C

export QUILLMARSH_DATA_DIR=$work/data
mkdir -p "$QUILLMARSH_DATA_DIR"
"$fake_owner" --data-dir "$QUILLMARSH_DATA_DIR" --reply "$root/tests/support/samples/search-reply.json" \
	>"$work/owner.log" &
owner_pid=$!
for _ in $(seq 200); do
	grep -q '^ready ' "$work/owner.log" && break
	sleep 0.02
done
grep -q '^ready ' "$work/owner.log" || { echo "fake owner did not start" >&2; exit 1; }

for client in "$engine_client" "$alone_client"; do
	"$client" search flaky --all-projects --json >/dev/null || { echo "$client: search failed" >&2; exit 1; }
done

median_ms() { # command line
	hyperfine -N --style none --warmup 50 --min-runs 500 --export-json "$work/run.json" "$1" >/dev/null 2>&1 ||
		{ echo "hyperfine failed on: $1" >&2; exit 1; }
	jq -r '.results[0].median * 1000' "$work/run.json"
}

peak_kib() { # highest resident set of ten runs
	local peak=0 kib
	for _ in $(seq 10); do
		/usr/bin/time -o "$work/time" -f '%M' "$@" >/dev/null 2>&1
		kib=$(tail -n 1 "$work/time")
		peak=$((kib > peak ? kib : peak))
	done
	echo "$peak"
}

report() { # label, arguments...
	local label=$1
	shift
	local engine_ms alone_ms engine_kib alone_kib
	engine_ms=$(median_ms "$engine_client $*")
	alone_ms=$(median_ms "$alone_client $*")
	engine_kib=$(peak_kib "$engine_client" "$@")
	alone_kib=$(peak_kib "$alone_client" "$@")
	awk -v label="$label" -v em="$engine_ms" -v am="$alone_ms" -v ek="$engine_kib" -v ak="$alone_kib" 'BEGIN {
		tr = em / am; mr = ek / ak
		printf "%-8s start-up %6.3f ms vs %6.3f ms alone: %.2fx (target <= 1.3: %s)\n", label, em, am, tr,
			tr <= 1.3 ? "met" : "MISSED"
		printf "%-8s peak RSS %6d KiB vs %6d KiB alone: %.2fx (target <= 1.3: %s)\n", label, ek, ak, mr,
			mr <= 1.3 ? "met" : "MISSED"
	}'
}

printf 'Engine carried versus client alone: median of 500 runs, peak of 10\n'
report "--help" --help
report "search" search flaky --all-projects --json
