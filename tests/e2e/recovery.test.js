// When the page's process dies, the window does not stay blank: the program loads its page
// again, back at the empty view. WebDriver's session ends with the page's process, so what the
// window shows is read from the X server.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, describe, test } from "node:test";
import { childrenOf, skip, startApp, title, waitFor } from "./harness.js";
import { makeVideo } from "./media.js";
import { pickVideo, waitForView } from "./page.js";
import { visibleWindows } from "./xdialog.js";

const run = promisify(execFile);

// The window's pixels as the X server has them, in X's own dump format.
async function windowPixels(display, id) {
  const { stdout } = await run("xwd", ["-silent", "-id", id], {
    env: { ...process.env, DISPLAY: display },
    encoding: "buffer",
    maxBuffer: 64 * 1024 * 1024,
  });
  return stdout;
}

// The window's pixels once they have stopped changing: the page's look still changes for a moment
// after its view has settled, as the window takes the focus and the button its focus ring.
function settledPixels(display, id) {
  let last;
  return waitFor(
    "the window's pixels to settle",
    async () => {
      const now = await windowPixels(display, id);
      const settled = last?.equals(now) ? now : null;
      last = now;
      return settled;
    },
    { timeoutMs: 30_000, intervalMs: 500 },
  );
}

function webProcessesOf(parent) {
  return childrenOf(parent).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("WebKitWebProcess");
    } catch {
      return false;
    }
  });
}

describe("the page's process ending", { skip }, () => {
  let app;
  after(async () => {
    // The session went with the page's process, so the program is ended from outside.
    if (app) {
      process.kill(app.pid(), "SIGTERM");
      await app.close();
    }
  });

  test("brings the page back at its empty view", async () => {
    app = await startApp();
    const { session, display } = app;
    await waitForView(session, "empty");
    const [id] = await visibleWindows(display, `^${title}$`);
    const empty = await settledPixels(display, id);
    await pickVideo(app, makeVideo(join(app.work, "clip.mp4"), { seconds: 2 }));
    assert.ok(!(await windowPixels(display, id)).equals(empty), "the video view looks like the empty one");

    const [crashed] = webProcessesOf(app.pid());
    assert.ok(crashed, "no page process found");
    process.kill(crashed, "SIGKILL");
    await waitFor("a new page process", () => webProcessesOf(app.pid()).some((pid) => pid !== crashed));
    await waitFor("the empty view shown again", async () => (await windowPixels(display, id)).equals(empty), {
      timeoutMs: 30_000,
      intervalMs: 200,
    });
    assert.match(app.driverOutput(), /The page's process ended \(crashed\); loading the page again/);
  });
});
