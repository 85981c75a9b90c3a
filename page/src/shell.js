// The page's only road to the native side: messages to the shell's script message handler, and
// the event dispatcher that the shell calls to deliver native events. Every operation returns a
// promise that settles with the native reply or fails with its error text.

const shell = (globalThis.__ORLIN_SHELL__ ??= {});

// Registered event handlers, in the order of registration.
const listeners = [];
let nextListenerId = 1;

async function post(message) {
  const handler = globalThis.webkit?.messageHandlers?.orlin;
  if (!handler) {
    throw new Error("the native shell is not available");
  }
  return handler.postMessage(message);
}

export function callCommand(name, args = {}) {
  return post({ type: "command", name, args });
}

export async function listenEvent(name, handler, { windowLabel = null } = {}) {
  const id = nextListenerId++;
  // Registered before the shell is told, so an event sent right after the shell has taken the
  // registration finds its handler.
  const listener = { id, event: name, windowLabel, handler };
  listeners.push(listener);
  try {
    await post({ type: "listen", event: name, windowLabel, id });
  } catch (error) {
    listeners.splice(listeners.indexOf(listener), 1);
    throw error;
  }
  return id;
}

shell.dispatchEvent = (pageEvent) => {
  const matching = listeners.filter(
    (l) => l.event === pageEvent.event && (l.windowLabel === null || l.windowLabel === pageEvent.windowLabel),
  );
  for (const listener of matching.reverse()) {
    try {
      listener.handler({ ...pageEvent, id: listener.id });
    } catch (error) {
      console.error(error);
    }
  }
};

export function openFileDialog({ filters = [], multiple = false, directory = false } = {}) {
  return post({ type: "openFileDialog", filters, multiple, directory });
}

export function saveFileDialog({ defaultPath = null, filters = [] } = {}) {
  return post({ type: "saveFileDialog", defaultPath, filters });
}

export async function showWindow() {
  await post({ type: "showWindow" });
}

// The shell's base ("file://") and the path with each component as encodeURIComponent writes it:
// every character but A-Z a-z 0-9 - _ . ! ~ * ' ( ) becomes its UTF-8 bytes as upper-case %XX,
// and the "/" between components stays, so that the address is the file's own URL. The shell
// admits exactly these addresses of the files picked or dropped. A lone surrogate cannot be
// encoded as UTF-8; it is sent as U+FFFD rather than failing.
export function localFileAddress(path) {
  const text = typeof path.toWellFormed === "function" ? path.toWellFormed() : path;
  return (shell.localFileBase ?? "") + text.split("/").map(encodeURIComponent).join("/");
}
