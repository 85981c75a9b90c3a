// What the browser tests share: a small server for the built page (sending the policy header as
// the shell does) and for one local video file, a real Chromium, and a stand-in of the native
// shell injected before the page's scripts run.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve, sep } from "node:path";
import { chromium } from "playwright-core";

const pageRoot = resolve(import.meta.dirname, "..");
export const distDir = resolve(process.env.ORLIN_PAGE_DIST ?? join(pageRoot, "dist"));
// Under the build folder, where ctest puts them too: test outputs stay out of the source tree.
export const artifactsDir = resolve(
  process.env.ORLIN_ARTIFACTS ?? join(pageRoot, "..", "build", "default", "tests", "page", "artifacts"),
);

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".webm": "video/webm" };

function files(dir) {
  return readdirSync(dir, { recursive: true })
    .map((f) => join(dir, f))
    .filter((f) => statSync(f).isFile());
}

const hashSource = (text) => `'sha256-${createHash("sha256").update(text).digest("base64")}'`;

export function inlineScripts(html) {
  return [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)]
    .filter((m) => !/\bsrc=/.test(m[1]))
    .map((m) => m[2]);
}

// The policy as the program sends it: the document's own meta element is empty, media come from
// the page origin (where this server keeps the picked files too) or file:, and scripts are
// admitted only from the page origin by the hashes of the script files and the start script.
function policyFor(html) {
  const scripts = files(distDir)
    .filter((f) => f.endsWith(".js"))
    .map((f) => hashSource(readFileSync(f)));
  const inline = inlineScripts(html).map(hashSource);
  return `default-src: 'self'; media-src 'self' file:; script-src 'self' ${[...scripts, ...inline].join(" ")}`;
}

// Serves a file that the user "picked" with byte ranges, as the web view reads a picked file,
// and answers 403 for every other path, as its rule list refuses them.
function serveLocal(request, response, path, allowed) {
  if (!allowed.has(path)) {
    response.writeHead(403).end();
    return;
  }
  const body = readFileSync(path);
  const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? "");
  const headers = { "Content-Type": types[extname(path)] ?? "application/octet-stream", "Accept-Ranges": "bytes" };
  if (!range) {
    response.writeHead(200, headers).end(body);
    return;
  }
  const start = range[1] === "" ? Math.max(0, body.length - Number(range[2])) : Number(range[1]);
  const end = range[1] !== "" && range[2] !== "" ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
  headers["Content-Range"] = `bytes ${start}-${end}/${body.length}`;
  response.writeHead(206, headers).end(body.subarray(start, end + 1));
}

export async function startServer() {
  const allowed = new Set();
  const requested = [];
  const server = createServer((request, response) => {
    const url = new URL(request.url, "http://localhost");
    requested.push(url.pathname);
    if (url.pathname.startsWith("/local/")) {
      serveLocal(request, response, decodeURIComponent(url.pathname.slice("/local".length)), allowed);
      return;
    }
    // Like the shell, a path that names no file of the page is answered with the document.
    let file = resolve(distDir, "." + decodeURIComponent(url.pathname));
    if (!file.startsWith(distDir + sep) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      file = join(distDir, "index.html");
    }
    const body = readFileSync(file);
    const headers = { "Content-Type": types[extname(file)] ?? "application/octet-stream" };
    if (file.endsWith(".html")) {
      headers["Content-Security-Policy"] = policyFor(body.toString());
    }
    response.writeHead(200, headers).end(body);
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    // The shell's base is "file://"; the page puts the path, starting with "/", after it.
    localFileBase: `${origin}/local`,
    allow: (path) => allowed.add(path),
    requested,
    close: () => new Promise((done) => server.close(done)),
  };
}

// A one-second 64x64 white video with a red band along its top, so the preview's fit can be told
// from its pixels: contain leaves black bars, cover cuts the band off, fill stretches it.
export function makeVideo() {
  const dir = mkdtempSync(join(tmpdir(), "orlin-page-video-"));
  const path = join(dir, "white square.webm");
  execFileSync("ffmpeg", [
    "-hide_banner",
    "-loglevel",
    "error",
    "-f",
    "lavfi",
    "-i",
    "color=c=white:s=64x64:r=10:d=1",
    "-vf",
    "drawbox=x=0:y=0:w=64:h=8:color=red:t=fill",
    "-c:v",
    "libvpx",
    "-pix_fmt",
    "yuv420p",
    path,
  ]);
  return { path, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "orlin-page-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ORLIN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width: 800, height: 600 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Runs in the page before its scripts: the message handler of the native shell and the object
// that the shell injects. Every message is logged; dialogs and commands wait until the test
// settles them, unless an answer was queued for them.
function standInShell(localFileBase) {
  const log = [];
  const pending = [];
  const queued = {};
  window.__ORLIN_SHELL__ = { localFileBase, windowLabel: "main" };
  window.__standIn = {
    log,
    shownWith: null,
    queue(kind, value) {
      (queued[kind] ??= []).push(value);
    },
    pending: (kind) => pending.filter((p) => p.kind === kind).length,
    settle(kind, value, failed = false) {
      const i = pending.findIndex((p) => p.kind === kind);
      if (i < 0) throw new Error(`nothing pending: ${kind}`);
      const [p] = pending.splice(i, 1);
      if (failed) p.reject(value);
      else p.resolve(value);
    },
    fsChange() {
      window.__ORLIN_SHELL__.dispatchEvent({ event: "fs-change", windowLabel: "main", payload: { modify: "any" } });
    },
  };
  window.webkit = {
    messageHandlers: {
      orlin: {
        postMessage(message) {
          const m = JSON.parse(JSON.stringify(message));
          log.push(m);
          const kind = m.type === "command" ? m.name : m.type;
          if (kind === "showWindow") {
            // What the user would see when the window appears.
            window.__standIn.shownWith = document.querySelector("main button")?.textContent.trim() ?? null;
            return Promise.resolve(null);
          }
          if (kind === "listen") return Promise.resolve(null);
          if (queued[kind]?.length) return Promise.resolve(queued[kind].shift());
          return new Promise((resolve, reject) => pending.push({ kind, resolve, reject }));
        },
      },
    },
  };
}

// Opens the page with a fresh stand-in shell; collects console errors and policy violations.
export async function openPage(browser, server, { colorScheme = "light" } = {}) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on("console", (m) => {
    // The program's policy carries that misspelt directive on purpose; the browser only warns.
    if (m.type() === "error" && !/directive name 'default-src:'/.test(m.text())) problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.emulateMedia({ colorScheme });
  await page.addInitScript(standInShell, server.localFileBase);
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  await page.goto(server.origin + "/");
  await page.waitForFunction(() => window.__standIn.shownWith !== null, null, { timeout: 10_000 });
  return { page, problems };
}

export const settle = (page, kind, value, failed = false) =>
  page.evaluate(([k, v, f]) => window.__standIn.settle(k, v, f), [kind, value, failed]);
export const queue = (page, kind, value) => page.evaluate(([k, v]) => window.__standIn.queue(k, v), [kind, value]);
export const messages = (page) => page.evaluate(() => window.__standIn.log);
export const waitPending = (page, kind) =>
  page.waitForFunction((k) => window.__standIn.pending(k) > 0, kind, { timeout: 5_000 });
