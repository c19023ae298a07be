// Starts the endpoint program (optionally through an emulator such as wine) and reads the
// port it listens on.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { createInterface } from 'node:readline';

export async function startServer(command, { timeoutMs = 60000 } = {}) {
  const token = randomUUID();
  const child = spawn(command[0], [...command.slice(1), token], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  const pending = [];
  lines.on('line', (line) => {
    const w = waiting.shift();
    if (w) w(line);
    else pending.push(line);
  });
  const nextLine = () =>
    pending.length ? Promise.resolve(pending.shift()) : new Promise((resolve) => waiting.push(resolve));
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  let timer;
  const first = await Promise.race([
    nextLine(),
    exited.then((code) => { throw new Error(`server exited early (${code})`); }),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('no PORT line in time')), timeoutMs); }),
  ]);
  clearTimeout(timer);
  const match = /^PORT (\d+)$/.exec(first.trim());
  if (!match) throw new Error(`unexpected first line: ${first}`);
  const port = Number(match[1]);
  return {
    token,
    port,
    url: new URL(`http://127.0.0.1:${port}/mcp`),
    async sessions() {
      child.stdin.write('sessions\n');
      const line = (await nextLine()).trim();
      const m = /^SESSIONS (\d+)$/.exec(line);
      if (!m) throw new Error(`unexpected answer: ${line}`);
      return Number(m[1]);
    },
    async stop() {
      child.stdin.end();
      const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('timeout'), 20000))]);
      if (code === 'timeout') child.kill();
      return code;
    },
  };
}

// An endpoint that is already running (such as dunmora.exe with MCP on in its store.json),
// reached at `url` with `token`. It cannot be asked how many sessions it holds (`sessions`
// is null) and is not stopped here.
export function runningServer(url, token) {
  const address = new URL(url);
  return {
    token,
    port: Number(address.port),
    url: address,
    sessions: null,
    async stop() {
      return 0;
    },
  };
}
