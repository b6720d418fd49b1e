// Drives `quillmarsh-agent-memory mcp` with the official MCP SDK client over stdio, against the
// fake-owner program, and checks both published input schemas with ajv.
// Usage: node interop.mjs <quillmarsh-agent-memory> <fake-owner>
// Exits 77 (skipped) when the npm dependencies are not installed.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules', '@modelcontextprotocol', 'sdk', 'package.json')) ||
    !existsSync(join(here, 'node_modules', 'ajv', 'package.json'))) {
  console.log(`skipped: run "npm ci --prefix ${here}" first`);
  process.exit(77);
}
const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
const { McpError } = await import('@modelcontextprotocol/sdk/types.js');
const { default: Ajv } = await import('ajv');

const [serverProgram, fakeOwnerProgram] = process.argv.slice(2);
if (!serverProgram || !fakeOwnerProgram) {
  console.error('usage: node interop.mjs <quillmarsh-agent-memory> <fake-owner>');
  process.exit(2);
}

const scratch = mkdtempSync(join(tmpdir(), 'qm-mcp-interop-'));
const ownerDataDir = mkdtempSync(join(scratch, 'owner-'));
const emptyDataDir = mkdtempSync(join(scratch, 'empty-'));
const recordDir = mkdtempSync(join(scratch, 'record-'));

const searchOutput = {
  schema_version: 'agent-memory-search-v1',
  generation: 'gen-7',
  session_groups: [{ agent_source: 'codex', results: [{ document_id: 'd1', snippet: 'backoff → 250 ms' }] }],
};
const contextOutput = { schema_version: 'agent-memory-context-v1', items: [{ text: 'line\twith tab' }] };

function replyFile(name, output) {
  const path = join(scratch, name);
  writeFileSync(path, JSON.stringify({ protocol_version: 1, ok: true, output }));
  return path;
}

// The owner answers connections in this order: two searches, then context for every later one.
async function startOwner() {
  const owner = spawn(fakeOwnerProgram, [
    '--data-dir', ownerDataDir, '--record', recordDir,
    '--reply', replyFile('search.json', searchOutput),
    '--reply', replyFile('search-again.json', searchOutput),
    '--reply', replyFile('context.json', contextOutput),
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: owner.stdout });
  for await (const line of lines) {
    if (line.startsWith('ready ')) {
      return owner;
    }
  }
  throw new Error('fake-owner ended before it was ready');
}

async function connect(dataDir) {
  const transport = new StdioClientTransport({
    command: serverProgram,
    args: ['mcp'],
    env: { QUILLMARSH_DATA_DIR: dataDir },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'interop-check', version: '1.0.0' });
  await client.connect(transport);
  return { client, stderr: () => stderr };
}

// The tool result's single text item, read back as the document it carries.
function documentOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.deepEqual(Object.keys(result).sort(), result.isError ? ['content', 'isError'] : ['content']);
  return JSON.parse(result.content[0].text);
}

function errorDocument(code, message) {
  return { code, message, schema_version: 'agent-memory-error-v1' };
}

const checks = [];
function check(name, body) {
  checks.push({ name, body });
}

let owner;
let session;
let tools;

check('initialize: protocol version, server info, capabilities, instructions', async () => {
  owner = await startOwner();
  session = await connect(ownerDataDir);
  assert.deepEqual(session.client.getServerVersion(), { name: 'quillmarsh-agent-memory', version: '0.1.0' });
  assert.deepEqual(session.client.getServerCapabilities(), { tools: {} });
  const instructions = session.client.getInstructions();
  assert.equal(Buffer.byteLength(instructions), 432);
  assert.equal(instructions.split('\n').length, 3);
});

check('ping answers an empty result', async () => {
  assert.deepEqual(await session.client.ping(), {});
});

check('tools/list: both tools in order with exactly three keys', async () => {
  ({ tools } = await session.client.listTools());
  assert.deepEqual(tools.map((tool) => tool.name), ['search_agent_memory', 'get_agent_memory_context']);
  for (const tool of tools) {
    assert.deepEqual(Object.keys(tool).sort(), ['description', 'inputSchema', 'name']);
  }
});

check('search: success returns the owner document, the query travels untrimmed', async () => {
  const result = await session.client.callTool({
    name: 'search_agent_memory',
    arguments: { query: '  flaky retry  ', all_projects: true },
  });
  assert.equal(result.isError, undefined);
  assert.deepEqual(documentOf(result), searchOutput);
  const sent = JSON.parse(readFileSync(join(recordDir, 'request-1.bin'), 'utf8'));
  assert.equal(sent.operation, 'search');
  assert.equal(sent.input.query, '  flaky retry  ');
  assert.equal(sent.input.limit, null);
});

check('search: validation failure is an isError result and reaches no owner', async () => {
  const result = await session.client.callTool({ name: 'search_agent_memory', arguments: { query: 'x' } });
  assert.equal(result.isError, true);
  assert.deepEqual(documentOf(result),
    errorDocument('invalid_request', 'provide project_key or explicitly set all_projects=true'));
  const blank = await session.client.callTool({
    name: 'search_agent_memory',
    arguments: { query: '   ', all_projects: true },
  });
  assert.deepEqual(documentOf(blank), errorDocument('invalid_request', 'invalid query'));
  const undecodable = await session.client.callTool({
    name: 'search_agent_memory',
    arguments: { query: 'x', all_projects: true, limit: 2.5 },
  });
  assert.deepEqual(documentOf(undecodable),
    errorDocument('invalid_request', 'invalid search_agent_memory arguments'));
  assert.deepEqual(readdirSync(recordDir), ['request-1.bin']);
});

check('search: the schema does not gate a call that validation accepts', async () => {
  const result = await session.client.callTool({
    name: 'search_agent_memory',
    arguments: { query: ` ${'q'.repeat(512)}`, all_projects: true },
  });
  assert.equal(result.isError, undefined);
  assert.deepEqual(documentOf(result), searchOutput);
});

check('context: success returns the owner document', async () => {
  const result = await session.client.callTool({
    name: 'get_agent_memory_context',
    arguments: { generation: 'gen-7', document_id: 'd1', content_hash: 'h1', project_key: '/work/p', before: 0 },
  });
  assert.equal(result.isError, undefined);
  assert.deepEqual(documentOf(result), contextOutput);
  const sent = JSON.parse(readFileSync(join(recordDir, 'request-3.bin'), 'utf8'));
  assert.equal(sent.operation, 'context');
  assert.equal(sent.input.before, 0);
  assert.equal(sent.input.after, null);
});

check('context: validation failure is an isError result', async () => {
  const result = await session.client.callTool({
    name: 'get_agent_memory_context',
    arguments: { generation: 'gen-7', document_id: 'd1', content_hash: 'h1', all_projects: true, after: 6 },
  });
  assert.equal(result.isError, true);
  assert.deepEqual(documentOf(result), errorDocument('invalid_request', 'before and after must be between 0 and 5'));
  const undecodable = await session.client.callTool({ name: 'get_agent_memory_context', arguments: {} });
  assert.deepEqual(documentOf(undecodable),
    errorDocument('invalid_request', 'invalid get_agent_memory_context arguments'));
});

check('an unknown tool is the JSON-RPC error -32602', async () => {
  await assert.rejects(session.client.callTool({ name: 'Search_agent_memory', arguments: {} }),
    (error) => error instanceof McpError && error.code === -32602 && /Unknown agent-memory tool/.test(error.message));
});

check('an unavailable owner is an isError result for both tools', async () => {
  const unavailable = await connect(emptyDataDir);
  try {
    const expected = errorDocument('service_unavailable', 'agent-memory app unavailable');
    const search = await unavailable.client.callTool({
      name: 'search_agent_memory',
      arguments: { query: 'x', project_key: '/work/p' },
    });
    assert.equal(search.isError, true);
    assert.deepEqual(documentOf(search), expected);
    const context = await unavailable.client.callTool({
      name: 'get_agent_memory_context',
      arguments: { generation: 'g', document_id: 'd', content_hash: 'h', all_projects: true },
    });
    assert.equal(context.isError, true);
    assert.deepEqual(documentOf(context), expected);
  } finally {
    await unavailable.client.close();
  }
  assert.equal(unavailable.stderr(), '');
});

check('nothing was written on standard error', async () => {
  await session.client.close();
  assert.equal(session.stderr(), '');
});

check('ajv compiles both input schemas and the scope combinator decides as validation does', async () => {
  // strictRequired is a style rule: a branch may require a member declared by the enclosing schema.
  const ajv = new Ajv({ strict: true, strictRequired: false, allErrors: true });
  const schemaOf = (name) => tools.find((tool) => tool.name === name).inputSchema;
  const search = ajv.compile(schemaOf('search_agent_memory'));
  const context = ajv.compile(schemaOf('get_agent_memory_context'));
  const identity = { generation: 'g', document_id: 'd', content_hash: 'h' };
  const scopes = [
    { scope: { project_key: '/p' }, accepted: true },
    { scope: { project_key: '/p', all_projects: false }, accepted: true },
    { scope: { all_projects: true }, accepted: true },
    { scope: {}, accepted: false },
    { scope: { all_projects: false }, accepted: false },
    { scope: { project_key: '/p', all_projects: true }, accepted: false },
  ];
  for (const { scope, accepted } of scopes) {
    assert.equal(search({ query: 'q', ...scope }), accepted, `search ${JSON.stringify(scope)}`);
    assert.equal(context({ ...identity, ...scope }), accepted, `context ${JSON.stringify(scope)}`);
  }
  // Bounds published for clients; the time bounds carry none.
  assert.equal(search({ query: 'q', all_projects: true, limit: 21 }), false);
  assert.equal(search({ query: 'q', all_projects: true, extra: 1 }), false);
  assert.equal(search({ query: 'q'.repeat(513), all_projects: true }), false);
  assert.equal(search({ query: 'q', all_projects: true, start_timestamp_us: 5, end_timestamp_us: -5 }), true);
  assert.equal(context({ ...identity, all_projects: true, before: 6 }), false);
  assert.equal(context({ ...identity, all_projects: true, agent_sources: Array(11).fill('a') }), false);
});

let failed = 0;
for (const { name, body } of checks) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`not ok - ${name}\n${error.stack ?? error}`);
  }
}
owner?.kill('SIGTERM');
rmSync(scratch, { recursive: true, force: true });
process.exit(failed === 0 ? 0 : 1);
