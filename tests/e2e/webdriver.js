// A small W3C WebDriver client over Node's fetch: just the commands the suite uses. Every call
// fails with the driver's own error and message, so a failed step says what the driver saw.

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
    windowRect: () => call("GET", "/window/rect"),
  };
}
