// Figures for the MCP stdio server beside a minimal server on the official SDK (node): spawn to
// initialize response, sequential ping round trips, pipelined pings and pipelined tools/list.
// Both servers are driven the same way by a small compiled driver (driver.cpp), so that the
// driver's own cost stays small beside either server's.
// Usage: node bench.mjs <quillmarsh-agent-memory> [--quick]
// Needs `npm ci --prefix bench/mcp` for the reference server and a C++ compiler (CXX, else c++).

import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const [program, ...flags] = process.argv.slice(2);
if (!program) {
  console.error('usage: node bench.mjs <quillmarsh-agent-memory> [--quick]');
  process.exit(2);
}
if (!existsSync(join(here, 'node_modules', '@modelcontextprotocol', 'sdk', 'package.json'))) {
  console.error(`run "npm ci --prefix ${here}" first`);
  process.exit(2);
}
const quick = flags.includes('--quick');
const sizes = quick
  ? { rounds: 1, spawns: 5, sequentialMs: 500, pings: 20000, lists: 2000 }
  : { rounds: 3, spawns: 30, sequentialMs: 2000, pings: 200000, lists: 20000 };

const scratch = mkdtempSync(join(tmpdir(), 'qm-mcp-bench-'));
// No owner runs there; nothing measured here reaches one.
const env = { ...process.env, QUILLMARSH_DATA_DIR: scratch };

const driver = join(scratch, 'driver');
execFileSync(process.env.CXX ?? 'c++', ['-O2', '-std=c++20', '-o', driver, join(here, 'driver.cpp')],
  { stdio: 'inherit' });

// The reference serves the very tool list that ours announces.
const listed = spawnSync(program, ['mcp'], {
  env,
  input: `${JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/list' })}\n`,
});
const toolsFile = join(scratch, 'tools.json');
writeFileSync(toolsFile, JSON.stringify(JSON.parse(listed.stdout).result.tools));

function run(command) {
  const args = [sizes.spawns, sizes.sequentialMs, sizes.pings, sizes.lists].map(String);
  return JSON.parse(execFileSync(driver, [...args, ...command], { env, stdio: ['ignore', 'pipe', 'inherit'] }));
}

// The machine may be shared: each figure is the best of a few rounds, the two servers taking turns.
const servers = { ours: [program, 'mcp'], reference: [process.execPath, join(here, 'sdk_server.mjs'), toolsFile] };
const best = { ours: {}, reference: {} };
for (let round = 0; round < sizes.rounds; round += 1) {
  for (const [side, command] of Object.entries(servers)) {
    for (const [name, value] of Object.entries(run(command))) {
      const better = name === 'spawnMs' ? Math.min : Math.max;
      best[side][name] = best[side][name] === undefined ? value : better(best[side][name], value);
    }
  }
}
rmSync(scratch, { recursive: true, force: true });

const { ours, reference } = best;
const rows = [
  ['spawn to initialize response (ms, median)', ours.spawnMs, reference.spawnMs, reference.spawnMs / ours.spawnMs],
  ['sequential ping round trips (per s)', ours.sequential, reference.sequential, ours.sequential / reference.sequential],
  ['pipelined pings (per s)', ours.pings, reference.pings, ours.pings / reference.pings],
  ['pipelined tools/list (per s)', ours.lists, reference.lists, ours.lists / reference.lists],
];
const format = (value) => (value < 100 ? value.toFixed(2) : Math.round(value).toString());
console.log(`${'figure'.padEnd(44)}${'ours'.padStart(12)}${'SDK (node)'.padStart(12)}${'ours better'.padStart(13)}`);
for (const [name, mine, theirs, ratio] of rows) {
  console.log(`${name.padEnd(44)}${format(mine).padStart(12)}${format(theirs).padStart(12)}${`${ratio.toFixed(1)}x`.padStart(13)}`);
}
