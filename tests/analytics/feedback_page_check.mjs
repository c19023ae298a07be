// The feedback page in headless Chromium over the DevTools protocol: texts and theme, the
// checks, choosing and removing files, the payload it submits, the 800 ms close, a failed
// submission and a failing close. The program's IPC bridge is replaced by a recorder.
// Usage: node --experimental-websocket feedback_page_check.mjs CHROMIUM RENDER_TOOL WORK_DIR
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";

const [chromiumPath, renderTool, workDir] = process.argv.slice(2);
rmSync(workDir, { recursive: true, force: true });
mkdirSync(workDir, { recursive: true });

let failures = 0;
const check = (ok, what, detail) => {
  if (ok) console.log("ok   " + what);
  else {
    failures++;
    console.log("FAIL " + what + (detail === undefined ? "" : ": " + JSON.stringify(detail)));
  }
};

// Pages carry the bridge's policy (scripts and styles by nonce only) unless told otherwise.
const render = (target, name, nonce = "dGVzdC1ub25jZS0xMjM0NQ==") => {
  const file = join(workDir, name);
  execFileSync(renderTool, nonce === null ? [target, file] : [target, file, nonce]);
  return "file://" + file;
};

const browser = spawn(chromiumPath, [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--no-first-run", "--remote-debugging-port=0", "--user-data-dir=" + join(workDir, "profile"),
  "about:blank",
], { stdio: ["ignore", "ignore", "pipe"] });

const deadline = (ms, what) => new Promise((_, reject) => setTimeout(() => reject(new Error("timed out: " + what)), ms));

const endpoint = await Promise.race([
  new Promise((resolve) => {
    let text = "";
    browser.stderr.on("data", (chunk) => {
      text += chunk;
      const m = text.match(/DevTools listening on (ws:\/\/\S+)/);
      if (m) resolve(m[1]);
    });
  }),
  deadline(30000, "chromium's DevTools address"),
]);

const ws = new WebSocket(endpoint);
await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
let nextId = 1;
const waiting = new Map();
const listeners = [];
ws.onmessage = (event) => {
  const m = JSON.parse(event.data);
  if (m.id && waiting.has(m.id)) {
    const { resolve, reject } = waiting.get(m.id);
    waiting.delete(m.id);
    if (m.error) reject(new Error(JSON.stringify(m.error))); else resolve(m.result);
  } else if (m.method) {
    for (const l of listeners.slice()) l(m);
  }
};
const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
  const id = nextId++;
  waiting.set(id, { resolve, reject });
  ws.send(JSON.stringify({ id, method, params, sessionId }));
});
const once = (method, sessionId) => new Promise((resolve) => {
  const l = (m) => {
    if (m.method === method && m.sessionId === sessionId) {
      listeners.splice(listeners.indexOf(l), 1);
      resolve(m.params);
    }
  };
  listeners.push(l);
});

// The recorder in place of the program's bridge; "fail" and "closeFails" steer it.
const stub = `
  window.__calls = [];
  window.__steer = { fail: null, closeFails: false };
  window.__selfClosed = false;
  window.close = () => { window.__selfClosed = true; };
  window.__DUNMORA_IPC__ = {
    invoke(cmd, args) {
      window.__calls.push({ cmd, args, at: performance.now() });
      if (cmd === "plugin:window|close") return window.__steer.closeFails ? Promise.reject("no such window") : Promise.resolve(null);
      if (window.__steer.fail) return Promise.reject(window.__steer.fail);
      return Promise.resolve({ id: 7, status: "received" });
    },
  };`;

const openPage = async (url, withBridge = true) => {
  const { targetId } = await send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
  await send("Page.enable", {}, sessionId);
  await send("Runtime.enable", {}, sessionId);
  if (withBridge) await send("Page.addScriptToEvaluateOnNewDocument", { source: stub }, sessionId);
  const loaded = once("Page.loadEventFired", sessionId);
  await send("Page.navigate", { url }, sessionId);
  await Promise.race([loaded, deadline(20000, "page load")]);
  const evaluate = async (expression) => {
    const r = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true }, sessionId);
    if (r.exceptionDetails) throw new Error(JSON.stringify(r.exceptionDetails));
    return r.result.value;
  };
  return { evaluate, close: () => send("Target.closeTarget", { targetId }) };
};

// Page helpers, evaluated inside the page.
const helpers = `
  window.__t = {
    files(list) {
      const dt = new DataTransfer();
      for (const f of list) dt.items.add(new File([f.bytes ? new Uint8Array(f.bytes) : new Uint8Array(f.size || 0)], f.name, { type: f.type }));
      const input = document.getElementById("images");
      input.files = dt.files;
      input.dispatchEvent(new Event("change"));
    },
    message() { const m = document.getElementById("message"); return { text: m.textContent, cls: m.className }; },
    submit() { document.getElementById("submit").click(); },
    type(v) { document.querySelector('input[name="type"][value="' + v + '"]').click(); },
    content(v) { document.getElementById("content").value = v; },
    waitFor(test, ms) {
      return new Promise((resolve, reject) => {
        const until = performance.now() + ms;
        const poll = () => {
          const v = test();
          if (v) return resolve(v);
          if (performance.now() > until) return reject(new Error("condition not met in time"));
          requestAnimationFrame(poll);
        };
        poll();
      });
    },
    submits() { return window.__calls.filter((c) => c.cmd === "plugin:tamoanalytics|submit_feedback"); },
  };`;

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3];

try {
  // Chinese, dark.
  const zh = await openPage(render("/?locale=zh&theme=dark", "zh.html"));
  await zh.evaluate(helpers);
  check(await zh.evaluate("document.title") === "发送反馈", "zh: the document's title is the window's");
  check(await zh.evaluate("document.body.classList.contains('dark')"), "zh: dark class on the body");
  check(await zh.evaluate("getComputedStyle(document.body).backgroundColor") === "rgb(28, 28, 30)", "zh: dark background");
  check(await zh.evaluate("document.getElementById('title').textContent") === "发送反馈", "zh: heading");
  check(await zh.evaluate(`(() => { const s = document.createElement("script"); s.textContent = "window.__ran = 1";
                                    document.body.appendChild(s); return window.__ran === undefined; })()`),
        "zh: under the policy a script without the nonce does not run");
  check(await zh.evaluate("document.querySelector('[data-type=suggestion]').textContent") === "建议", "zh: type labels");
  check(await zh.evaluate("document.getElementById('submit').textContent") === "提交", "zh: submit button");
  check(await zh.evaluate("document.getElementById('content').placeholder") === "请描述您的反馈…", "zh: placeholder");

  await zh.evaluate("__t.submit()");
  let m = await zh.evaluate("__t.message()");
  check(m.text === "请选择反馈类型。" && m.cls === "message error", "zh: no type chosen", m);
  await zh.evaluate("__t.type('bug'); __t.content('  \\n\\t ')");
  await zh.evaluate("__t.submit()");
  m = await zh.evaluate("__t.message()");
  check(m.text === "请输入反馈内容。", "zh: blank content", m);
  await zh.evaluate("__t.content('好'.repeat(5001))");
  await zh.evaluate("__t.submit()");
  m = await zh.evaluate("__t.message()");
  check(m.text === "内容不能超过 5,000 个字符。", "zh: 5001 characters refused", m);
  check(await zh.evaluate("__t.submits().length") === 0, "zh: nothing sent while the checks fail");

  // Files: two pictures and one text file.
  await zh.evaluate(`__t.files([{name:"a.png",type:"image/png",bytes:${JSON.stringify(PNG)}},
                                {name:"notes.txt",type:"text/plain",size:3},
                                {name:"b.png",type:"image/png",bytes:${JSON.stringify(PNG)}}])`);
  m = await zh.evaluate("__t.message()");
  check(m.text === "已跳过非图片文件：notes.txt" && m.cls === "message error", "zh: text file skipped and named", m);
  check(await zh.evaluate("document.getElementById('file-status').textContent") === "2 files", "zh: file status");
  check(await zh.evaluate("document.querySelectorAll('#images-preview .tile').length") === 2, "zh: two thumbnails");
  check(await zh.evaluate("document.querySelector('#images-preview .remove').title") === "删除图片", "zh: remove tooltip");
  check(await zh.evaluate("document.getElementById('images').value") === "", "zh: file field emptied");

  // Five at most: seven more pictures keep the selection at five and name the rest.
  await zh.evaluate(`__t.files([1,2,3,4,5].map((i) => ({name:"x" + i + ".gif",type:"image/gif",size:10})))`);
  m = await zh.evaluate("__t.message()");
  check(await zh.evaluate("document.querySelectorAll('#images-preview .tile').length") === 5, "zh: five kept");
  check(m.text === "已跳过非图片文件：x4.gif, x5.gif", "zh: the files beyond five are named", m);
  for (let i = 0; i < 3; i++) await zh.evaluate("document.querySelectorAll('#images-preview .remove')[2].click()");
  check(await zh.evaluate("document.getElementById('file-status').textContent") === "2 files", "zh: removed again");

  // A picture over 5 MB is taken, then refused at submission; exactly 5 MB passes the check.
  await zh.evaluate(`__t.files([{name:"big.png",type:"image/png",size:6000000}])`);
  await zh.evaluate("__t.content('坏了 😀')");
  await zh.evaluate("__t.submit()");
  m = await zh.evaluate("__t.message()");
  check(m.text === '图片 "big.png" 超过 5 MB。', "zh: picture over 5 MB refused", m);
  await zh.evaluate("document.querySelectorAll('#images-preview .remove')[2].click()");

  // The length check counts the trimmed content in UTF-16 code units (a character outside the
  // Basic Multilingual Plane counts twice); the failing service shows which contents were sent.
  await zh.evaluate("__steer.fail = 'Feedback submission failed (500 Internal Server Error): boom'");
  const LENGTHS = [
    ["5000 Chinese characters", "'好'.repeat(5000)", true],
    ["5001 Chinese characters", "'好'.repeat(5001)", false],
    ["2500 emoji", "'😀'.repeat(2500)", true],
    ["2500 emoji and one character", "'😀'.repeat(2500) + '好'", false],
    ["5000 Chinese characters between white space", "' \\n' + '好'.repeat(5000) + '  '", true],
  ];
  for (const [what, content, passes] of LENGTHS) {
    const sent = await zh.evaluate("__t.submits().length");
    await zh.evaluate(`document.getElementById('message').textContent = ''; __t.content(${content}); __t.submit()`);
    const shown = await zh.evaluate(
      "__t.waitFor(() => { const t = __t.message().text; return (t.startsWith('提交失败') || t === '内容不能超过 5,000 个字符。') && t; }, 5000)");
    const now = await zh.evaluate("__t.submits().length");
    check(passes ? shown.startsWith("提交失败") && now === sent + 1 : shown === "内容不能超过 5,000 个字符。" && now === sent,
          `zh: ${what} ${passes ? "pass" : "fail"} the length check`, { shown, sent: now - sent });
  }
  m = await zh.evaluate("__t.message()");
  check(m.text === "提交失败：Feedback submission failed (500 Internal Server Error): boom" && m.cls === "message error",
        "zh: failed submission shown", m);
  check(await zh.evaluate("document.getElementById('submit').disabled") === false, "zh: submit enabled again");

  // Success: rating 3, blank contact, two pictures; closes 800 ms later.
  await zh.evaluate("__steer.fail = null; document.querySelector('.star[data-value=\"3\"]').click()");
  check(await zh.evaluate("document.querySelectorAll('.star.active').length") === 3, "zh: three stars lit");
  await zh.evaluate("__t.content('  坏了 😀  ')");
  await zh.evaluate("__t.submit()");
  await zh.evaluate("__t.waitFor(() => __t.message().text === '感谢您的反馈！', 5000)");
  const shownAt = await zh.evaluate("performance.now()");
  check(await zh.evaluate("document.getElementById('submit').disabled") === true, "zh: submit stays disabled");
  const payload = await zh.evaluate("__t.submits().at(-1).args.payload");
  check(JSON.stringify(Object.keys(payload)) === JSON.stringify(["type", "content", "rating", "images"]),
        "zh: payload keys in order, no contact", Object.keys(payload));
  check(payload.type === "bug" && payload.content === "坏了 😀" && payload.rating === 3, "zh: payload fields", payload);
  check(payload.images.length === 2 && payload.images[0].name === "a.png" && payload.images[0].contentType === "image/png" &&
        payload.images[0].data === Buffer.from(PNG).toString("base64"), "zh: pictures as bare Base64", payload.images);
  const close = await zh.evaluate(
    "__t.waitFor(() => window.__calls.find((c) => c.cmd === 'plugin:window|close'), 5000)");
  const submitted = await zh.evaluate("__t.submits().at(-1).at");
  check(close.args.label === "feedback-window", "zh: closes its own window", close.args);
  check(close.at - submitted >= 800 && close.at - submitted < 3000, "zh: closed 800 ms after the success",
        close.at - submitted);
  check(shownAt <= close.at, "zh: success shown before closing");
  await zh.close();

  // English, light: failure text, Cancel with a failing close falls back to the web view.
  const en = await openPage(render("/?theme=nonsense", "en.html"));
  await en.evaluate(helpers);
  check(await en.evaluate("document.body.classList.contains('light') && !document.body.classList.contains('dark')"),
        "en: light theme");
  check(await en.evaluate("getComputedStyle(document.body).backgroundColor") === "rgb(245, 245, 247)", "en: light background");
  await en.evaluate("__steer.fail = 'Tamoanalytics client is disabled'; __t.type('other'); __t.content('x'); __t.submit()");
  await en.evaluate("__t.waitFor(() => __t.message().text.startsWith('Failed'), 5000)");
  m = await en.evaluate("__t.message()");
  check(m.text === "Failed to submit: Tamoanalytics client is disabled", "en: refusal shown", m);
  const noRating = await en.evaluate("__t.submits().at(-1).args.payload");
  check(!("rating" in noRating) && !("contact" in noRating) && noRating.images.length === 0, "en: no rating, no contact, no images", noRating);
  await en.evaluate("__steer.closeFails = true; document.getElementById('cancel').click()");
  check(await en.evaluate("__t.waitFor(() => window.__selfClosed, 5000)"), "en: closes itself when the close command fails");
  await en.close();

  // Without the program's bridge the page says so.
  const bare = await openPage(render("/", "bare.html"), false);
  const text = await bare.evaluate("document.body.textContent.trim()");
  check(text === "The program's IPC bridge is not available in this window.", "no bridge: notice", text);
  await bare.close();
} catch (e) {
  failures++;
  console.log("FAIL " + e.message);
} finally {
  ws.close();
  browser.kill();
}
console.log(failures === 0 ? "all checks passed" : failures + " checks failed");
process.exit(failures === 0 ? 0 : 1);
