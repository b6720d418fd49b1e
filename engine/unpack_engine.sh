#!/usr/bin/env bash
# Fetches the engine's registry package, checks it against the committed integrity, and leaves its source tree,
# patched and with our headers added, at DESTINATION. An existing tree is brought up to date file by file: only the
# files whose content changed are rewritten, so the build recompiles only what an edit of the patch touches.
set -euo pipefail

if [[ $# -ne 5 ]]; then
	echo "usage: $0 VERSION INTEGRITY_FILE PATCH_FILE HEADERS_DIR DESTINATION" >&2
	exit 2
fi
version=$1
integrity_file=$2
patch_file=$3
headers_dir=$4
destination=$(realpath -m "$5")

parent=$(dirname "$destination")
mkdir -p "$parent"
work=$(mktemp -d "$parent/.unpack.XXXXXX")
trap 'rm -rf "$work"' EXIT

# npm resolves the registry and its own cache; no download address lives here.
(cd "$work" && npm pack "duckdb@$version" --pack-destination "$work" --loglevel=error >/dev/null)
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

if [[ ! -d $destination ]]; then
	mv --no-target-directory "$tree" "$destination"
	exit 0
fi
# Unchanged files keep their timestamps, so ninja leaves the units that include only them alone.
(cd "$tree" && find . -type f -print0) | while IFS= read -r -d '' file; do
	if ! cmp -s "$tree/$file" "$destination/$file"; then
		mkdir -p "$(dirname "$destination/$file")"
		cp "$tree/$file" "$destination/$file"
	fi
done
(cd "$destination" && find . -type f -print0) | while IFS= read -r -d '' file; do
	[[ -e $tree/$file ]] || rm -f "$destination/$file"
done
