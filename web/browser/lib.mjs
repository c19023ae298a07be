// Shared pieces of the browser runs: a static server for a built folder on 127.0.0.1 and
// Debian's chromium through playwright-core (never a downloaded browser).
import { createServer } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.DUNMORA_CHROMIUM || '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
};

/**
 * Serves `dir` on a free loopback port; resolves to {url, close}. With `csp`, pages are served
 * the way the program serves them: every "__DUNMORA_CSP_NONCE__" in an .html file becomes a
 * fresh nonce, and the policy allows scripts from 'self' plus the lines of csp-hashes.txt,
 * styles from 'self' plus that nonce, and nothing inline beyond that.
 */
export function serve(dir, { csp = false } = {}) {
  const root = resolve(dir);
  let port = 0;
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile() || (csp && path === '/csp-hashes.txt')) {
      res.writeHead(404).end('not found');
      return;
    }
    const headers = { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' };
    let body = readFileSync(file);
    if (csp && extname(file) === '.html') {
      const nonce = randomBytes(16).toString('base64');
      body = Buffer.from(body.toString('utf8').replaceAll('__DUNMORA_CSP_NONCE__', nonce));
      const hashFile = join(root, 'csp-hashes.txt');
      const hashes = existsSync(hashFile) ? readFileSync(hashFile, 'utf8').split('\n').filter(Boolean) : [];
      headers['content-security-policy'] = [
        "default-src 'none'",
        `script-src 'self' ${hashes.join(' ')}`,
        `style-src 'self' 'nonce-${nonce}'`,
        "img-src 'self' data:",
        "font-src 'self'",
        `connect-src ws://127.0.0.1:${port}`,
        "base-uri 'none'",
        "form-action 'none'",
        "frame-ancestors 'none'",
      ].join('; ');
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      port = server.address().port;
      ok({ url: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

/**
 * Launches headless chromium on a fresh profile folder; resolves to {context, close}
 * (`close()` ends the browser and removes the profile).
 */
export async function launch(options = {}) {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing (Debian package chromium)`);
  const profile = mkdtempSync(join(tmpdir(), 'dunmora-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
    viewport: { width: 780, height: 620 },
    ...options,
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Fails unless a font with Chinese glyphs is installed (fonts-noto-cjk). */
export function requireCjkFont() {
  let out = '';
  try {
    out = execFileSync('fc-list', [':lang=zh'], { encoding: 'utf8' });
  } catch (err) {
    throw new Error(`fc-list failed: ${err.message}`);
  }
  if (!out.trim()) throw new Error('no font with Chinese glyphs is installed (Debian package fonts-noto-cjk)');
}

/** Waits for a condition in the page with a deadline; fails with `what` when it runs out. */
export async function waitInPage(page, fn, what, timeout = 15000) {
  try {
    await page.waitForFunction(fn, null, { timeout });
  } catch {
    throw new Error(`timed out waiting for ${what}`);
  }
}
