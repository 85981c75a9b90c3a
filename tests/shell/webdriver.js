// A small WebDriver client over fetch for WebKitWebDriver, which starts the program itself from
// the capability "webkitgtk:browserOptions". Every wait is bounded.
import { spawn } from "node:child_process";
import { createServer } from "node:net";

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitFor(condition, { timeout = 20000, interval = 50, what = "a condition" } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await condition();
    if (value) {
      return value;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}`);
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await response.json();
  if (!response.ok) {
    throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(reply.value)}`);
  }
  return reply.value;
}

// Starts WebKitWebDriver and a session of the program at binary with args. env reaches the
// program through the driver, which passes its own environment on.
export async function startSession({ driver, binary, args = [], env = process.env }) {
  const port = await freePort();
  const child = spawn(driver, [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  let driverErrors = "";
  child.stderr.on("data", (chunk) => (driverErrors += chunk));
  const base = `http://127.0.0.1:${port}`;
  await waitFor(
    async () => {
      try {
        return (await request(base, "GET", "/status")).ready;
      } catch {
        return false;
      }
    },
    { what: "WebKitWebDriver to listen" },
  );
  const created = await request(base, "POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
  });
  const path = `/session/${created.sessionId}`;
  return {
    // Runs script as a function body in the page; its arguments are args.
    execute: (script, ...scriptArgs) => request(base, "POST", `${path}/execute/sync`, { script, args: scriptArgs }),
    // The same, with the last argument a callback that settles the call.
    executeAsync: (script, ...scriptArgs) =>
      request(base, "POST", `${path}/execute/async`, { script, args: scriptArgs }),
    url: () => request(base, "GET", `${path}/url`),
    // Closes the program's window the way the page's web view is closed.
    closeWindow: () => request(base, "DELETE", `${path}/window`).catch(() => null),
    async quit() {
      await request(base, "DELETE", path).catch(() => null);
      child.kill();
      // The program's helper processes inherit the driver's standard error and may hold it for
      // a while after the program has ended; nothing more is read from it.
      child.stderr.destroy();
    },
    driverErrors: () => driverErrors,
  };
}

// Posts one bridge message from the page and settles with {value} or {error}.
export function postFromPage(session, message) {
  return session.executeAsync(
    `const [message, done] = arguments;
     window.webkit.messageHandlers.orlin.postMessage(message).then(
       (value) => done({ value }),
       (error) => done({ error: error instanceof Error ? error.message : String(error) }));`,
    message,
  );
}
