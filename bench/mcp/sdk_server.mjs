// The reference for the benchmark: a minimal stdio server on the official SDK, serving the given
// tool list and the SDK's own ping.
// Usage: node sdk_server.mjs <tools.json>

import { readFileSync } from 'node:fs';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

// Pipelined requests leave a pending write per response; that is part of the load measured.
process.stdout.setMaxListeners(0);

const tools = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const server = new Server({ name: 'sdk-minimal', version: '0.0.0' }, { capabilities: { tools: {} } });
server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));
await server.connect(new StdioServerTransport());
