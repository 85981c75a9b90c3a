// A small W3C WebDriver client over Node's fetch for WebKitWebDriver, which starts the program
// itself from the capability "webkitgtk:browserOptions": just the commands the suites use. Every
// call fails with the driver's own error and message, so a failed step says what the driver saw.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { stop } from "./process.js";
import { waitFor } from "./wait.js";

const elementKey = "element-6066-11e4-a52e-4f735466cecf";

function driverError(command, error, message) {
  return Object.assign(new Error(`${command}: ${error}: ${message}`), { error });
}

async function request(base, method, path, body, signal) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal,
  });
  const text = await response.text();
  let reply;
  try {
    reply = JSON.parse(text);
  } catch {
    throw driverError(`${method} ${path}`, `HTTP ${response.status}`, text.slice(0, 200));
  }
  if (!response.ok) {
    throw driverError(`${method} ${path}`, reply.value?.error ?? response.status, reply.value?.message ?? text);
  }
  return reply.value;
}

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// Starts WebKitWebDriver on a free loopback port once it answers. env reaches the program too:
// the driver passes its own environment on to the binary that it starts.
export async function startDriver({ driver = "WebKitWebDriver", env = process.env } = {}) {
  const port = await freePort();
  const child = spawn(driver, ["--host=127.0.0.1", `--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const url = `http://127.0.0.1:${port}`;
  try {
    await waitFor(`WebKitWebDriver on ${url}`, async () => {
      if (child.exitCode !== null) {
        throw new Error(`WebKitWebDriver ended: ${output}`);
      }
      const status = await (await fetch(`${url}/status`)).json();
      return status.value?.ready;
    });
  } catch (error) {
    await stop(child);
    throw new Error(`${error.message}\n${output}`);
  }
  return {
    url,
    child,
    output: () => output,
    stop: () => stop(child),
    // The program and its helper processes inherit the driver's output and may hold it long
    // after the driver has ended; once nothing more is to be read from it, it is let go, so that
    // it does not keep the test running.
    releaseOutput() {
      child.stdout.destroy();
      child.stderr.destroy();
    },
  };
}

// Opens a session: the driver starts the browser binary named in the capabilities. The bound
// keeps a session request that never completes (a program that does not start its automation)
// from hanging the suite.
export async function openSession(driverUrl, capabilities, { timeoutMs = 60_000 } = {}) {
  const value = await request(
    driverUrl,
    "POST",
    "/session",
    { capabilities: { alwaysMatch: capabilities } },
    AbortSignal.timeout(timeoutMs),
  );
  return sessionFor(driverUrl, value.sessionId);
}

export const elementId = (element) => element[elementKey];

function sessionFor(driverUrl, id) {
  const base = `${driverUrl}/session/${id}`;
  const call = (method, path, body) => request(base, method, path, body);
  const element = (id) => `/element/${elementId(id)}`;
  return {
    id,
    close: () => request(driverUrl, "DELETE", `/session/${id}`),
    setTimeouts: (timeouts) => call("POST", "/timeouts", timeouts),
    find: (selector) => call("POST", "/element", { using: "css selector", value: selector }),
    findAll: (selector) => call("POST", "/elements", { using: "css selector", value: selector }),
    findByXPath: (xpath) => call("POST", "/element", { using: "xpath", value: xpath }),
    click: (el) => call("POST", `${element(el)}/click`, {}),
    text: (el) => call("GET", `${element(el)}/text`),
    property: (el, name) => call("GET", `${element(el)}/property/${name}`),
    enabled: (el) => call("GET", `${element(el)}/enabled`),
    clear: (el) => call("POST", `${element(el)}/clear`, {}),
    type: (el, text) => call("POST", `${element(el)}/value`, { text }),
    // Scripts see their arguments as `arguments`; elements pass in and out as references.
    execute: (script, args = []) => call("POST", "/execute/sync", { script, args }),
    executeAsync: (script, args = []) => call("POST", "/execute/async", { script, args }),
    // A PNG of the web view's viewport.
    screenshot: async () => Buffer.from(await call("GET", "/screenshot"), "base64"),
    title: () => call("GET", "/title"),
    url: () => call("GET", "/url"),
    windowRect: () => call("GET", "/window/rect"),
  };
}
