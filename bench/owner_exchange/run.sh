#!/usr/bin/env bash
# Times one owner exchange of the built client, whole process, against a bare client and jq, and
# prints the figures with their targets. Usage: bench/owner_exchange/run.sh [BUILD_DIR] (default build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
client=$build/quillmarsh-agent-memory
fake_owner=$build/tests/support/fake-owner
for tool in hyperfine jq gcc /usr/bin/time; do
	command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
for program in "$client" "$fake_owner"; do
	[ -x "$program" ] || { echo "not built: $program" >&2; exit 1; }
done

work=$(mktemp -d)
owner_pids=()
cleanup() {
	for pid in "${owner_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
	wait 2>/dev/null || true
	rm -rf "$work"
}
trap cleanup EXIT

export LC_ALL=C
query='flaky migration test'
search_args=(search "$query" --all-projects)

# A search reply of exactly $1 bytes: $2 session groups of $3 results, the last snippet padded.
make_reply() {
	local size=$1 groups=$2 per_group=$3 pad='' doc
	for _ in 1 2; do
		doc=$(jq -nc --argjson groups "$groups" --argjson per "$per_group" --arg pad "$pad" '
			def snippet($i; $j): "Run \($i).\($j): the migration test raced the schema watcher; it now waits for the "
				+ "\"applied-version\" row \u2192 no more timeouts.\n\tawait migrations.applied(\"0042_add_sessions\")";
			{protocol_version: 1, ok: true, output: {
				schema_version: "agent-memory-search-v1", mode: "hybrid", generation: "g42",
				has_more_candidates: true, next_cursor: "c1.g42.3",
				session_groups: [range($groups) as $i | {
					agent_source: (if $i % 2 == 0 then "claude_code" else "codex" end),
					session_key: "0b7c2e5a-9d41-4f3e-8a62-\($i)", best_global_rank: ($i + 1),
					results: [range($per) as $j | {
						global_rank: ($i * $per + $j + 1), result_type: "evidence",
						title: "Fix flaky migration test on CI (\($j))", snippet: snippet($i; $j),
						document_id: "doc-\($i)-\($j)", content_hash: "sha256:9f2c\($i)\($j)"}]}]}}
			| .output.session_groups[-1].results[-1].snippet += $pad')
		((${#doc} <= size)) || { echo "$groups groups of $per_group results exceed $size bytes" >&2; exit 1; }
		pad=$(head -c $((size - ${#doc})) /dev/zero | tr '\0' x)
	done
	[ "${#doc}" -eq "$size" ] || { echo "reply of ${#doc} bytes, not $size" >&2; exit 1; }
	printf '%s' "$doc"
}

# Starts a fake owner serving $2 in data directory $1 (recording requests in $3 when given) and
# sets owner_port.
start_owner() {
	local data_dir=$1 reply=$2 record=${3:-} log
	mkdir -p "$data_dir"
	log=$(mktemp -p "$work")
	"$fake_owner" --data-dir "$data_dir" --reply "$reply" ${record:+--record "$record"} >"$log" &
	owner_pids+=($!)
	for _ in $(seq 200); do
		owner_port=$(sed -n 's/^ready //p' "$log")
		[ -n "$owner_port" ] && return
		sleep 0.02
	done
	echo "fake owner did not start" >&2
	exit 1
}

median_ms() {  # hyperfine export, command index
	jq -r ".results[$2].median * 1000" "$1"
}

cpu_ms() {  # mean user plus system time
	jq -r ".results[$2] | (.user + .system) * 1000" "$1"
}

# Instructions executed, counted by callgrind: unlike time, not disturbed by other work on the machine.
instructions() {
	command -v valgrind >/dev/null || { echo 0; return; }
	valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | sed -n 's/.*refs: *//p' | tr -d ,
}

ratio() {
	awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'
}

verdict() {  # value, comparison, target
	awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN { ok = (op == "<=") ? v <= t : v >= t; print ok ? "met" : "MISSED" }'
}

peak_kib() {  # highest resident set of five runs
	local peak=0 kib
	for _ in 1 2 3 4 5; do
		/usr/bin/time -o "$work/peak" -f '%M' "$@" >/dev/null 2>&1
		kib=$(tail -n 1 "$work/peak")
		peak=$((kib > peak ? kib : peak))
	done
	echo "$peak"
}

gcc -O2 -o "$work/bare_client" "$here/bare_client.c"
make_reply 1024 1 2 >"$work/reply-1k.json"
make_reply 524288 100 15 >"$work/reply-512k.json"

# The request bytes the client sends, for the bare client to send as they are.
mkdir -p "$work/record"
start_owner "$work/capture" "$work/reply-1k.json" "$work/record"
QUILLMARSH_DATA_DIR=$work/capture "$client" "${search_args[@]}" --json >/dev/null
request=$work/record/request-1.bin
[ -s "$request" ] || { echo "no request recorded" >&2; exit 1; }

small_dir=$work/small
large_dir=$work/large
start_owner "$small_dir" "$work/reply-1k.json"
small_port=$owner_port
start_owner "$large_dir" "$work/reply-512k.json"

# Both sides must see the same reply, or the comparison means nothing.
cmp -s <("$work/bare_client" "$small_port" "$request") "$work/reply-1k.json" ||
	{ echo "bare client did not get the reply" >&2; exit 1; }
QUILLMARSH_DATA_DIR=$large_dir "$client" "${search_args[@]}" --json | cmp -s - <(jq -cS .output "$work/reply-512k.json") ||
	{ echo "client --json output differs from jq's" >&2; exit 1; }

hyperfine_quiet() {
	hyperfine -N --style none --warmup 30 --min-runs 300 "$@" >/dev/null
}

QUILLMARSH_DATA_DIR=$small_dir hyperfine_quiet --export-json "$work/small.json" \
	"$client search '$query' --all-projects --json" \
	"$work/bare_client $small_port $request"
QUILLMARSH_DATA_DIR=$large_dir hyperfine_quiet --export-json "$work/large.json" \
	"$client search '$query' --all-projects --json" \
	"$client search '$query' --all-projects" \
	"jq -cS . $work/reply-512k.json"

row() {  # label, hyperfine export, command index, command...
	local label=$1 export=$2 index=$3
	shift 3
	printf '  %-30s %9.3f %9.3f %13s %9s\n' "$label" "$(median_ms "$export" "$index")" "$(cpu_ms "$export" "$index")" \
		"$(instructions "$@")" "$(peak_kib "$@")"
}

client_small=$(median_ms "$work/small.json" 0)
bare_small=$(median_ms "$work/small.json" 1)
client_json=$(median_ms "$work/large.json" 0)
client_text=$(median_ms "$work/large.json" 1)
jq_large=$(median_ms "$work/large.json" 2)
small_ratio=$(ratio "$client_small" "$bare_small")
jq_ratio=$(ratio "$jq_large" "$client_json")
text_ratio=$(ratio "$client_text" "$client_json")

echo "Owner exchange, whole process: $client"
printf '  %-30s %9s %9s %13s %9s\n' "" "median ms" "cpu ms" "instructions" "peak KiB"
export QUILLMARSH_DATA_DIR=$small_dir
row "search --json, 1 KiB reply" "$work/small.json" 0 "$client" "${search_args[@]}" --json
row "bare client, same bytes" "$work/small.json" 1 "$work/bare_client" "$small_port" "$request"
export QUILLMARSH_DATA_DIR=$large_dir
row "search --json, 512 KiB reply" "$work/large.json" 0 "$client" "${search_args[@]}" --json
row "search text, 512 KiB reply" "$work/large.json" 1 "$client" "${search_args[@]}"
row "jq -cS ., same bytes" "$work/large.json" 2 jq -cS . "$work/reply-512k.json"
echo "Targets, on the medians"
echo "  1 KiB: client/bare $small_ratio (<= 1.5: $(verdict "$small_ratio" "<=" 1.5))"
echo "  512 KiB: jq/client --json $jq_ratio (>= 5: $(verdict "$jq_ratio" ">=" 5))"
echo "  512 KiB: text/--json $text_ratio (<= 2: $(verdict "$text_ratio" "<=" 2))"
