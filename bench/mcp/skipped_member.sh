#!/usr/bin/env bash
# Peak memory of the MCP server answering one request line whose unknown member is large. Such a member is
# only checked as it is read, never built, so the peak should stay within about 3 times the line's size.
# Usage: bench/mcp/skipped_member.sh [BUILD_DIR] [MIB...]   (default: build, and lines of 50 MiB)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
sizes=("${@:-50}")
client=$build/quillmarsh-agent-memory
[ -x "$client" ] || { echo "not built: $client" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
answer='{"jsonrpc":"2.0","id":1,"result":{}}'

# A ping of about $2 MiB whose skipped member "x" holds $1: numbers, one string, or nested arrays.
make_line() {
	local shape=$1 bytes=$(($2 * 1048576))
	printf '{"jsonrpc":"2.0","id":1,"method":"ping","x":'
	case $shape in
	numbers)
		printf '['
		{ yes 0 || true; } | head -n $((bytes / 2 - 1)) | tr '\n' ,
		printf '0]'
		;;
	string)
		printf '"'
		head -c "$bytes" /dev/zero | tr '\0' a
		printf '"'
		;;
	nesting)
		head -c $((bytes / 2)) /dev/zero | tr '\0' '['
		head -c $((bytes / 2)) /dev/zero | tr '\0' ']'
		;;
	esac
	printf '}\n'
}

echo "MCP server, one line with a skipped member: $client"
printf '  %-8s %10s %14s %7s\n' member "line MiB" "peak RSS MiB" ratio
for size in "${sizes[@]}"; do
	for shape in numbers string nesting; do
		make_line "$shape" "$size" >"$work/line"
		/usr/bin/time -o "$work/peak" -f '%M' "$client" mcp <"$work/line" >"$work/out"
		[ "$(cat "$work/out")" = "$answer" ] || { echo "$shape: unexpected answer" >&2; exit 1; }
		awk -v shape="$shape" -v bytes="$(stat -c %s "$work/line")" -v kib="$(tail -n 1 "$work/peak")" 'BEGIN {
			ratio = kib * 1024 / bytes
			printf "  %-8s %10.1f %14.1f %7.2f (<= 3: %s)\n", shape, bytes / 1048576, kib / 1024, ratio,
				ratio <= 3 ? "met" : "MISSED"
		}'
	done
done
