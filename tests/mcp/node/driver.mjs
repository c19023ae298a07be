// The MCP endpoint seen through the official TypeScript SDK client.
// Usage: node driver.mjs [emulator...] path/to/mcp_test_server
//        node driver.mjs --url http://127.0.0.1:PORT/mcp --token TOKEN   (an endpoint already running)
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { runningServer, startServer } from './server.mjs';

const PING_DESCRIPTION = '连通性测试：原样返回传入文本';
const SETTINGS_DESCRIPTION = '返回当前应用设置快照（ui_theme 与 mcp 配置，token 不泄露）';
const INSTRUCTIONS = 'dunmora MCP 服务。示例工具：ping（连通性）、get_settings（只读设置快照）。';

function connectClient(url, token) {
  const client = new Client({ name: 'dunmora-sdk-driver', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  return { client, transport, connected: client.connect(transport) };
}

function endpoint(args) {
  if (args[0] !== '--url') return startServer(args);
  if (args.length !== 4 || args[2] !== '--token') throw new Error('usage: driver.mjs --url URL --token TOKEN');
  return runningServer(args[1], args[3]);
}

// A request naming a session the endpoint no longer has: 404.
async function refusedSession(url, token, sessionId) {
  const response = await fetch(url, {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${token}`,
      'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream',
      'Mcp-Session-Id': sessionId,
    },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
  });
  await response.text();
  return response.status;
}

const server = await endpoint(process.argv.slice(2));
let failed = false;
try {
  const { client, transport, connected } = connectClient(server.url, server.token);
  await connected;
  assert.ok(transport.sessionId && /^[0-9a-f]{32}$/.test(transport.sessionId), `session id ${transport.sessionId}`);

  assert.deepStrictEqual(client.getServerVersion(), { name: 'dunmora-mcp', version: '1.0.1' });
  assert.deepStrictEqual(client.getServerCapabilities(), { tools: {} });
  assert.equal(client.getInstructions(), INSTRUCTIONS);
  assert.equal(transport.protocolVersion, '2025-11-25');

  const { tools } = await client.listTools();
  assert.deepStrictEqual(tools, [
    { name: 'get_settings', description: SETTINGS_DESCRIPTION, inputSchema: { type: 'object', properties: {} } },
    {
      name: 'ping',
      description: PING_DESCRIPTION,
      inputSchema: {
        $schema: 'https://json-schema.org/draft/2020-12/schema',
        type: 'object',
        properties: { text: { type: 'string', description: '要回显的文本' } },
        required: ['text'],
      },
    },
  ]);

  const echoed = await client.callTool({ name: 'ping', arguments: { text: 'hello 你好' } });
  assert.deepStrictEqual(echoed, { content: [{ type: 'text', text: 'hello 你好' }], isError: false });

  const settings = await client.callTool({ name: 'get_settings', arguments: {} });
  // The default configuration, with MCP switched on at the program's port and a token.
  const expected = [
    '{',
    '  "mcp": {',
    '    "allowed_tools": null,',
    '    "enabled": true,',
    `    "port": ${server.port},`,
    '    "token_set": true',
    '  },',
    '  "ui_theme": {',
    '    "theme": "apple"',
    '  }',
    '}',
  ].join('\n');
  assert.deepStrictEqual(settings, { content: [{ type: 'text', text: expected }], isError: false });
  assert.ok(!settings.content[0].text.includes(server.token));

  // A tool that is not on offer is a protocol error.
  await assert.rejects(client.callTool({ name: 'nope', arguments: {} }), (e) => e.code === -32602 && /tool not found/.test(e.message));
  await client.ping();

  const sessionId = transport.sessionId;
  if (server.sessions) assert.equal(await server.sessions(), 1);
  await transport.terminateSession();
  assert.equal(transport.sessionId, undefined);
  if (server.sessions) assert.equal(await server.sessions(), 0);
  else assert.equal(await refusedSession(server.url, server.token, sessionId), 404);
  await client.close();

  const wrong = connectClient(server.url, server.token.replace(/.$/, (c) => (c === '0' ? '1' : '0')));
  await assert.rejects(wrong.connected, (e) => e.code === 401);
  if (server.sessions) assert.equal(await server.sessions(), 0);
  console.log('mcp sdk driver: all checks passed');
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  const code = await server.stop();
  if (code !== 0) {
    console.error(`server exit code ${code}`);
    failed = true;
  }
}
process.exit(failed ? 1 : 0);
