// The feedback window in chromium against dunmora_testhost: the program opens it (control line
// "feedback"), the page is filled in and sent to a feedback service of this run's own, which
// gets the fields and the images; after a success the program closes the window 800 ms later
// (the host records the close of its browser), after a refusal it shows the program's error and
// stays open. A close that the program refuses makes the page close its own window.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { deflateSync } from 'node:zlib';
import { createRun, openBrowser, startTestHost, waitFor } from './harness.mjs';

const run = createRun('feedback');

// ---- PNG files -------------------------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
/** A PNG of `width` x `height` pixels of one colour (8-bit RGB). */
function png(width, height, [r, g, b]) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.from([0, ...Array.from({ length: width }, () => [r, g, b]).flat()]);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(pixels)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- the feedback service --------------------------------------------------------------------

/** The parts of a multipart/form-data body: {name, filename, contentType, data (Buffer)}. */
function parseMultipart(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType ?? '');
  if (!m) throw new Error(`not a multipart body: ${contentType}`);
  const boundary = m[1] ?? m[2];
  const first = Buffer.from(`--${boundary}`);
  const between = Buffer.from(`\r\n--${boundary}`);
  if (body.indexOf(first) !== 0) throw new Error('the body does not start with the boundary');
  const parts = [];
  let at = first.length;
  for (;;) {
    if (body.subarray(at, at + 2).toString('latin1') === '--') return parts;
    if (body.subarray(at, at + 2).toString('latin1') !== '\r\n') throw new Error('no line end after a boundary');
    const start = at + 2;
    const end = body.indexOf(between, start);
    if (end < 0) throw new Error('a part without its closing boundary');
    const part = body.subarray(start, end);
    const split = part.indexOf('\r\n\r\n');
    const headers = part.subarray(0, split).toString('utf8');
    const disposition = /^content-disposition:\s*form-data(.*)$/im.exec(headers)?.[1] ?? '';
    parts.push({
      name: /;\s*name="([^"]*)"/i.exec(disposition)?.[1],
      filename: /;\s*filename="([^"]*)"/i.exec(disposition)?.[1],
      contentType: /^content-type:\s*(.+)$/im.exec(headers)?.[1]?.trim(),
      data: part.subarray(split + 4),
    });
    at = end + between.length;
  }
}

/** A feedback service on 127.0.0.1: records each request whole and answers with `reply`. */
async function startFeedbackService() {
  const requests = [];
  const service = {
    reply: { status: 201, contentType: 'application/json', body: JSON.stringify({ id: 42, status: 'received' }) },
    requests,
    feedback: () => requests.filter((r) => r.url === '/api/v0/feedback'),
  };
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks) });
      const { status, contentType, body } = service.reply;
      res.writeHead(status, { 'Content-Type': contentType });
      res.end(body);
    });
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  service.base = `http://127.0.0.1:${server.address().port}`;
  service.close = () => new Promise((ok) => server.close(ok));
  return service;
}

/** An address on 127.0.0.1 where nothing listens. */
async function closedAddress() {
  const server = createServer();
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  await new Promise((ok) => server.close(ok));
  return `http://127.0.0.1:${port}`;
}

// ---- the window ------------------------------------------------------------------------------

/**
 * Starts the host with its analytics service at `serviceBase`, opens the feedback window with
 * `controlLine` and loads its page in chromium; `fn({host, page, notes})`. `notes` collects what
 * the page did, each with the page's own time in ms: "websocket" (one opened), "invoke" (cmd,
 * id), "reply" (id, ok, error), "message" (text, className of the message box), "window_close".
 */
async function withFeedbackWindow({ serviceBase, controlLine }, fn) {
  const host = await startTestHost({ env: { DUNMORA_TEST_ANALYTICS_HOST: serviceBase } });
  let browser;
  try {
    await host.waitForRecord((r) => r.kind === 'ready');
    await host.control(controlLine);
    const opened = await host.waitForRecord((r) => r.kind === 'feedback_window');
    assert.equal(opened.ok, true, JSON.stringify(opened));
    const windows = host.records().filter((r) => r.kind === 'window_opened' && r.label === 'feedback-window');
    assert.equal(windows.length, 1);
    browser = await openBrowser({ viewport: { width: 520, height: 640 } });
    const { page } = browser;
    const notes = [];
    await page.exposeBinding('__feedbackNote', (_source, note) => notes.push(note));
    await page.addInitScript(() => {
      const note = (kind, detail = {}) => window.__feedbackNote({ kind, at: performance.now(), ...detail });
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (data) {
        // The head of the message is enough ("t", "id" and "cmd" come first).
        const m = /^\{"t":"(\w+)","id":(\d+),"cmd":"([^"]*)"/.exec(String(data).slice(0, 256));
        if (m && m[1] === 'invoke') note('invoke', { id: Number(m[2]), cmd: m[3] });
        if (String(data).startsWith('{"t":"hello"')) note('hello', { viewport: JSON.parse(String(data)).viewport ?? null });
        return send.call(this, data);
      };
      const NativeWebSocket = WebSocket;
      window.WebSocket = class extends NativeWebSocket {
        constructor(...args) {
          super(...args);
          note('websocket');
          this.addEventListener('message', (e) => {
            const m = JSON.parse(e.data);
            if (m.t === 'reply') note('reply', { id: m.id, ok: m.ok, error: m.error });
          });
        }
      };
      const close = window.close.bind(window);
      window.close = () => {
        note('window_close');
        close();
      };
      document.addEventListener('DOMContentLoaded', () => {
        const box = document.getElementById('message');
        new MutationObserver(() => note('message', { text: box.textContent, className: box.className })).observe(box, {
          attributes: true,
          childList: true,
          characterData: true,
          subtree: true,
        });
      });
    });
    // As in the program's app window, the page is the window's only history entry, which lets
    // its own window.close() close it.
    await page.evaluate((url) => window.location.replace(url), windows[0].url);
    await page.waitForURL(windows[0].url);
    await page.locator('#submit').waitFor();
    assert.equal(await page.evaluate(() => history.length), 1);
    await fn({ host, page, notes });
    if (browser.errors.length) throw new Error(`page errors: ${browser.errors.map(String).join('; ')}`);
  } finally {
    if (browser) await browser.close();
    await host.stop();
  }
}

const text = (page, selector) => page.locator(selector).textContent();
const computed = (page, selector, property) =>
  page.locator(selector).evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property);

/** The reply to the page's invoke of `cmd` (the last one), from the notes. */
function replyTo(notes, cmd) {
  const invokes = notes.filter((n) => n.kind === 'invoke' && n.cmd === cmd);
  if (!invokes.length) return null;
  const id = invokes[invokes.length - 1].id;
  return notes.find((n) => n.kind === 'reply' && n.id === id) ?? null;
}

/** Fills the form: type, rating (star), contact, content. */
async function fillForm(page, { type, stars, contact, content }) {
  await page.locator(`input[name="type"][value="${type}"]`).check();
  await page.locator(`#stars .star[data-value="${stars}"]`).click();
  await page.fill('#contact', contact);
  await page.fill('#content', content);
}

/** The program's close of the feedback window's browser, as the host recorded it. */
const windowClosed = (r) => r.kind === 'window_closed' && r.label === 'feedback-window';

/** The page's close calls and their answers, in order. */
function closeCalls(notes) {
  return notes
    .filter((n) => n.kind === 'invoke' && n.cmd === 'plugin:window|close')
    .map((call) => ({ call, reply: notes.find((n) => n.kind === 'reply' && n.id === call.id) ?? null }));
}

run.test('zh, dark: the form with two screenshots reaches the service and the program closes the window 800 ms later', async () => {
  const service = await startFeedbackService();
  try {
    await withFeedbackWindow({ serviceBase: service.base, controlLine: 'feedback zh dark' }, async ({ host, page, notes }) => {
      assert.match(page.url(), /\/tamoanalytics-feedback\/\?locale=zh&theme=dark#secret=[0-9a-f]{32}$/);
      // The page's texts in Chinese, the dark colours.
      assert.equal(await page.title(), '发送反馈');
      const texts = {
        '#title': '发送反馈',
        '#type-label': '类型',
        '#rating-label': '评分',
        '#contact-label': '联系方式（可选）',
        '#content-label': '内容',
        '#content-hint': '最多 5,000 个字符。',
        '#images-label': '截图（可选）',
        '#images-hint': '最多 5 张图片，每张 5 MB（JPEG、PNG、WebP、GIF）。',
        '#file-button': '选择文件',
        '#cancel': '取消',
        '#submit': '提交',
        '[data-type="bug"]': 'Bug',
        '[data-type="suggestion"]': '建议',
        '[data-type="complaint"]': '投诉',
        '[data-type="other"]': '其他',
      };
      for (const [selector, expected] of Object.entries(texts)) assert.equal(await text(page, selector), expected, selector);
      assert.equal(await page.locator('#content').getAttribute('placeholder'), '请描述您的反馈…');
      assert.equal(await page.evaluate(() => document.body.className), 'dark');
      assert.equal(await computed(page, 'body', 'background-color'), 'rgb(28, 28, 30)');
      assert.equal(await computed(page, 'body', 'color'), 'rgb(242, 242, 247)');
      assert.equal(await computed(page, '#submit', 'background-color'), 'rgb(10, 132, 255)');

      await fillForm(page, { type: 'suggestion', stars: 4, contact: ' me@example.com ', content: '  变暗时请保留任务栏  ' });
      const one = png(2, 2, [220, 20, 60]);
      const two = png(3, 1, [0, 122, 255]);
      await page.setInputFiles('#images', [
        { name: 'one.png', mimeType: 'image/png', buffer: one },
        { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not an image\n') },
        { name: 'two.png', mimeType: 'image/png', buffer: two },
      ]);
      await page.locator('#message.error', { hasText: '已跳过非图片文件：notes.txt' }).waitFor();
      assert.equal(await text(page, '#message'), '已跳过非图片文件：notes.txt');
      assert.equal(await computed(page, '#message', 'color'), 'rgb(255, 69, 58)');
      assert.equal(await text(page, '#file-status'), '2 files');
      assert.equal(await page.locator('#images-preview .tile').count(), 2);

      await page.click('#submit');
      // The program closes the window's browser and answers the page's call with success, so
      // the page does not close itself.
      await host.waitForRecord(windowClosed, { timeout: 20_000, what: "the program's close of the window" });
      const [{ call: close, reply: closeReply }] = await waitFor(() => closeCalls(notes)[0]?.reply && closeCalls(notes), {
        what: "the answer to the page's close call",
      });
      assert.equal(closeReply.ok, true, JSON.stringify(closeReply));
      assert.equal(closeCalls(notes).length, 1);
      assert.deepEqual(notes.filter((n) => n.kind === 'window_close'), []);
      assert.equal(page.isClosed(), false);
      assert.equal(host.records().filter(windowClosed).length, 1);

      // What the service got.
      const [request] = service.feedback();
      assert.equal(service.feedback().length, 1);
      assert.equal(request.method, 'POST');
      assert.equal(request.headers['content-length'], String(request.body.length));
      const parts = parseMultipart(request.body, request.headers['content-type']);
      assert.deepEqual(
        parts.map((p) => p.name),
        ['type', 'content', 'contact', 'rating', 'context', 'images', 'images'],
      );
      const field = (name) => parts.find((p) => p.name === name).data.toString('utf8');
      assert.equal(field('type'), 'suggestion');
      assert.equal(field('content'), '变暗时请保留任务栏');
      assert.equal(field('contact'), 'me@example.com');
      assert.equal(field('rating'), '4');
      const context = JSON.parse(field('context'));
      assert.equal(context.appVersion, '1.0.1');
      assert.deepEqual(Object.keys(context), Object.keys(context).slice().sort());
      const images = parts.filter((p) => p.name === 'images');
      assert.deepEqual(
        images.map((p) => [p.filename, p.contentType]),
        [
          ['one.png', 'image/png'],
          ['two.png', 'image/png'],
        ],
      );
      assert.ok(images[0].data.equals(one), 'the bytes of one.png');
      assert.ok(images[1].data.equals(two), 'the bytes of two.png');

      // The page: submitting, then the success text, and 800 ms after the answer its close call.
      // (The program's close follows that call.)
      const messages = notes.filter((n) => n.kind === 'message').map((n) => `${n.className}: ${n.text}`);
      assert.deepEqual(messages.slice(-2), ['message success: 提交中…', 'message success: 感谢您的反馈！']);
      const reply = replyTo(notes, 'plugin:tamoanalytics|submit_feedback');
      assert.equal(reply?.ok, true, JSON.stringify(reply));
      const delay = close.at - reply.at;
      assert.ok(delay >= 700 && delay < 3_000, `closed ${delay} ms after the answer`);
    });
  } finally {
    await service.close();
  }
});

run.test('en, light: a refused submission shows "Failed to submit: ..." and the window stays open', async () => {
  const service = await startFeedbackService();
  service.reply = { status: 500, contentType: 'text/plain; charset=utf-8', body: 'the service is down' };
  const cases = [
    {
      what: 'the service answers 500',
      serviceBase: service.base,
      error: /^Failed to submit: Feedback submission failed \(500 Internal Server Error\): the service is down$/,
    },
    { what: 'the service is unreachable', serviceBase: await closedAddress(), error: /^Failed to submit: Failed to submit feedback: .+/ },
  ];
  try {
    for (const c of cases) {
      await withFeedbackWindow({ serviceBase: c.serviceBase, controlLine: 'feedback' }, async ({ page, notes }) => {
        assert.match(page.url(), /\/tamoanalytics-feedback\/\?locale=en&theme=light#secret=/, c.what);
        assert.equal(await page.title(), 'Send Feedback');
        assert.equal(await text(page, '#submit'), 'Submit');
        assert.equal(await page.evaluate(() => document.body.className), 'light');
        assert.equal(await computed(page, 'body', 'background-color'), 'rgb(245, 245, 247)');

        await fillForm(page, { type: 'bug', stars: 2, contact: '', content: 'the overlay flickers' });
        await page.click('#submit');
        const box = page.locator('#message.error', { hasText: 'Failed to submit: ' });
        await box.waitFor({ timeout: 20_000 });
        assert.match(await box.textContent(), c.error, c.what);
        assert.equal(await computed(page, '#message', 'color'), 'rgb(196, 30, 58)');
        assert.equal(await page.locator('#submit').isEnabled(), true, c.what);
        const reply = replyTo(notes, 'plugin:tamoanalytics|submit_feedback');
        assert.equal(reply?.ok, false, c.what);
        // Past the 800 ms after which a success would have closed it, the window is still there.
        await waitFor(() => page.evaluate((at) => performance.now() - at > 1_600, reply.at), { what: '1.6 s after the answer' });
        assert.equal(page.isClosed(), false, c.what);
        assert.deepEqual(notes.filter((n) => n.kind === 'invoke' && n.cmd === 'plugin:window|close'), [], c.what);
        assert.deepEqual(notes.filter((n) => n.kind === 'window_close'), [], c.what);
      });
    }
    assert.equal(service.feedback().length, 1);
  } finally {
    await service.close();
  }
});

run.test("a message over the window's limit is answered with the program's error; the page goes on", async () => {
  const service = await startFeedbackService();
  try {
    await withFeedbackWindow({ serviceBase: service.base, controlLine: 'feedback en dark' }, async ({ host, page, notes }) => {
      // The page connects as it loads, before any call: its hello says its viewport.
      await waitFor(() => notes.some((n) => n.kind === 'hello'), { what: "the page's hello as it loads" });
      assert.deepEqual(notes.filter((n) => n.kind === 'invoke'), []);
      // Past what the page itself lets through: straight through its bridge.
      const error = await page.evaluate(() =>
        window.__DUNMORA_IPC__
          .invoke('plugin:tamoanalytics|submit_feedback', { payload: { type: 'bug', content: 'x'.repeat(41 * 1024 * 1024) } })
          .then(() => 'sent', (e) => String(e)),
      );
      assert.match(error, /^message of \d+ bytes is larger than the limit of window feedback-window \(41943040 bytes\)$/);
      assert.equal(service.feedback().length, 0);
      // The same connection carries the form's submission.
      await fillForm(page, { type: 'other', stars: 5, contact: '', content: 'after the large one' });
      await page.click('#submit');
      await host.waitForRecord(windowClosed, { timeout: 20_000, what: "the program's close of the window after the success" });
      assert.equal(service.feedback().length, 1);
      assert.equal(notes.filter((n) => n.kind === 'websocket').length, 1);
      // One hello, with the viewport in physical pixels.
      assert.deepEqual(
        notes.filter((n) => n.kind === 'hello').map((n) => n.viewport),
        [{ width: 520, height: 640 }],
      );
    });
  } finally {
    await service.close();
  }
});

run.test("Cancel closes the window through the program; a close the program refuses makes the page close its own", async () => {
  await withFeedbackWindow({ serviceBase: await closedAddress(), controlLine: 'feedback en dark' }, async ({ host, page, notes }) => {
    await page.click('#cancel');
    await host.waitForRecord(windowClosed, { what: "the program's close of the window" });
    const [first] = await waitFor(() => closeCalls(notes)[0]?.reply && closeCalls(notes), { what: 'the answer to the close call' });
    assert.equal(first.reply.ok, true, JSON.stringify(first.reply));
    assert.equal(page.isClosed(), false);
    assert.deepEqual(notes.filter((n) => n.kind === 'window_close'), []);

    // The program's window is closed now: a second Cancel of this page is refused, and the page
    // closes its own window.
    await page.click('#cancel');
    await waitFor(() => page.isClosed(), { what: 'the page to close its own window' });
    const [, second] = await waitFor(() => closeCalls(notes)[1]?.reply && closeCalls(notes), {
      what: 'the answer to the second close call',
    });
    assert.equal(second.reply.ok, false);
    assert.equal(
      second.reply.error,
      "window `feedback-window` cannot be closed: no browser window of the program's own shows the page",
    );
    await waitFor(() => notes.some((n) => n.kind === 'window_close'), { what: "the page's own window.close()" });
    assert.ok(second.reply.at <= notes.find((n) => n.kind === 'window_close').at, 'closed itself after the refusal');
    assert.equal(host.records().filter(windowClosed).length, 1);
  });
});

await run.run();
