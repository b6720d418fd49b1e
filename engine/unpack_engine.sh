#!/usr/bin/env bash
# Fetches the engine's registry package, checks it against the committed integrity, and leaves its source tree,
# patched and with our headers added, at DESTINATION. The tree appears there whole or not at all, so configures
# running side by side (several clones, several build trees) never see a half-written one.
set -euo pipefail

if [[ $# -ne 5 ]]; then
	echo "usage: $0 VERSION INTEGRITY_FILE PATCH_FILE HEADERS_DIR DESTINATION" >&2
	exit 2
fi
version=$1
integrity_file=$2
patch_file=$3
headers_dir=$4
destination=$5

if [[ -d $destination ]]; then
	exit 0
fi

parent=$(dirname "$destination")
mkdir -p "$parent"
work=$(mktemp -d "$parent/.unpack.XXXXXX")
trap 'rm -rf "$work"' EXIT

# npm resolves the registry and its own cache; no download address lives here.
(cd "$work" && npm pack "duckdb@$version" --pack-destination "$work" >/dev/null)
tarball="$work/duckdb-$version.tgz"

expected=$(tr -d '[:space:]' <"$integrity_file")
actual=$(node -e '
const crypto = require("crypto");
const data = require("fs").readFileSync(process.argv[1]);
process.stdout.write("sha512-" + crypto.createHash("sha512").update(data).digest("base64"));
' "$tarball")
if [[ $actual != "$expected" ]]; then
	echo "duckdb-$version.tgz integrity mismatch: expected $expected, got $actual" >&2
	exit 1
fi

tar -xzf "$tarball" -C "$work" package/binding.gyp package/src/duckdb
tree="$work/tree"
mv "$work/package/src/duckdb" "$tree"
mv "$work/package/binding.gyp" "$tree/binding.gyp"
patch --quiet --forward --strip=1 --directory="$tree" <"$patch_file"
cp -R "$headers_dir/." "$tree/src/include/"

# rename(2) refuses a non-empty target: if another configure got there first, its tree is the same as ours.
if ! mv --no-target-directory "$tree" "$destination" 2>/dev/null && [[ ! -d $destination ]]; then
	echo "cannot move the engine tree to $destination" >&2
	exit 1
fi
