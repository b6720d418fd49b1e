#!/usr/bin/env bash
# Sets up, builds, then runs a real search and context against a fake owner serving sample sessions.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build

data_dir=$(mktemp -d)
owner_log=$(mktemp)
trap 'kill "$owner_pid" 2>/dev/null || true; rm -rf "$data_dir" "$owner_log"' EXIT
build/tests/support/fake-owner --data-dir "$data_dir" --reply tests/support/samples/search-reply.json \
  --reply tests/support/samples/context-reply.json >"$owner_log" &
owner_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$owner_log" && break; sleep 0.05; done

export QUILLMARSH_DATA_DIR=$data_dir
echo "\$ quillmarsh-agent-memory search 'flaky migration test' --all-projects"
build/quillmarsh-agent-memory search 'flaky migration test' --all-projects
echo
echo "\$ quillmarsh-agent-memory context --generation g42 --document-id doc-7 --content-hash sha256:9f2c --all-projects"
build/quillmarsh-agent-memory context --generation g42 --document-id doc-7 --content-hash sha256:9f2c --all-projects
