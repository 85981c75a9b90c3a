// Operates the program's real GTK file dialogs the way a user at the keyboard would: find the
// dialog window under the test's X display, give it the focus, type a path after ctrl+L and
// press Enter.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { waitFor } from "../support/wait.js";

const run = promisify(execFile);

async function xdotool(display, ...args) {
  const { stdout } = await run("xdotool", args, { env: { ...process.env, DISPLAY: display } });
  return stdout.trim();
}

// Ids of the mapped windows whose name matches (xdotool exits 1 when none does).
export async function visibleWindows(display, name = ".") {
  try {
    const text = await xdotool(display, "search", "--onlyvisible", "--name", name);
    return text.split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

export const windowName = (display, id) => xdotool(display, "getwindowname", id);
export const windowGeometry = async (display, id) => {
  const text = await xdotool(display, "getwindowgeometry", "--shell", id);
  return Object.fromEntries(text.split("\n").map((line) => line.split("=")).map(([k, v]) => [k, Number(v)]));
};

// Waits for a mapped window that was not among `before`, and returns its id and title.
export async function waitForNewWindow(display, before, what = "a dialog") {
  const id = await waitFor(
    what,
    async () => (await visibleWindows(display)).find((id) => !before.includes(id)),
    { timeoutMs: 30_000, intervalMs: 100 },
  );
  return { id, title: await windowName(display, id) };
}

// Types a full path into the dialog's location field and accepts it.
export async function typePathInto(display, id, path) {
  await xdotool(display, "windowfocus", "--sync", id);
  await xdotool(display, "key", "--clearmodifiers", "ctrl+l");
  // The location field selects its text on ctrl+L in an open dialog; in a save dialog it holds
  // the proposed name, which the typed path must replace.
  await xdotool(display, "key", "--clearmodifiers", "ctrl+a");
  await xdotool(display, "type", "--delay", "10", path);
  // The field completes names as they are typed; Enter is pressed until the dialog takes the
  // path, since a press that only closes the completion leaves the dialog open.
  await waitFor(
    "the dialog to take the typed path",
    async () => {
      if (!(await visibleWindows(display)).includes(id)) {
        return true;
      }
      await xdotool(display, "key", "--clearmodifiers", "Return");
      return false;
    },
    { timeoutMs: 10_000, intervalMs: 500 },
  );
}
