// Load on the MCP endpoint: concurrent SDK clients, each making a number of tool calls.
// Prints calls per second (a figure, not judged); ends non-zero on a failed call or a
// session left behind.
// Usage: node load.mjs [--clients N] [--calls M] [emulator...] path/to/mcp_test_server
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { startServer } from './server.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  if (i < 0) return fallback;
  const [, value] = args.splice(i, 2);
  return Number(value);
};
const clients = option('--clients', 20);
const calls = option('--calls', 200);

const server = await startServer(args);
let errors = 0;
async function run(index) {
  const client = new Client({ name: `load-${index}`, version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(server.url, {
    requestInit: { headers: { Authorization: `Bearer ${server.token}` } },
  });
  await client.connect(transport);
  for (let i = 0; i < calls; i++) {
    const name = i % 2 ? 'get_settings' : 'ping';
    const result = await client.callTool({ name, arguments: { text: `${index}:${i}` } });
    if (result.isError || (name === 'ping' && result.content[0].text !== `${index}:${i}`)) errors++;
  }
  await transport.terminateSession();
  await client.close();
}

const start = process.hrtime.bigint();
const outcomes = await Promise.allSettled(Array.from({ length: clients }, (_, i) => run(i)));
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
for (const o of outcomes) {
  if (o.status === 'rejected') {
    errors++;
    console.error(o.reason);
  }
}
const left = await server.sessions();
await server.stop();
const total = clients * calls;
console.log(`mcp load: ${clients} clients x ${calls} calls = ${total} calls in ${seconds.toFixed(2)} s, ` +
            `${(total / seconds).toFixed(0)} calls/s; failed: ${errors}; sessions left: ${left}`);
process.exit(errors || left ? 1 : 0);
