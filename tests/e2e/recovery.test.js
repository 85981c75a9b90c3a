// When the page's process dies, the window does not stay blank: the program loads its page
// again, back at the empty view. WebDriver's session ends with the page's process, so what the
// window shows is read from the X server.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, describe, test } from "node:test";
import { childrenOf, saveArtifact, skip, startApp, title, waitFor } from "./harness.js";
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

// The share of the window's pixels (4 bytes each in the dump, after the same header) in which two
// dumps differ. A new page process may draw the text's glyphs a shade differently, a few hundred
// pixels in all, so views are told apart by how much of the window differs, not by equality.
function differingShare(a, b) {
  let differing = 0;
  for (let i = 0; i + 4 <= a.length; i += 4) {
    if (a.readUInt32BE(i) !== b.readUInt32BE(i)) {
      differing += 1;
    }
  }
  return differing / (a.length / 4);
}
const sameView = (a, b) => a.length === b.length && differingShare(a, b) < 0.01;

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
    const video = await windowPixels(display, id);
    assert.ok(!sameView(video, empty), `the video view looks like the empty one (${differingShare(video, empty)})`);

    const [crashed] = webProcessesOf(app.pid());
    assert.ok(crashed, "no page process found");
    process.kill(crashed, "SIGKILL");
    await waitFor("a new page process", () => webProcessesOf(app.pid()).some((pid) => pid !== crashed));
    let shown;
    await waitFor("the empty view shown again", async () => sameView((shown = await windowPixels(display, id)), empty), {
      timeoutMs: 30_000,
      intervalMs: 200,
    }).catch((error) => {
      // Both pictures, in X's dump format, to see what differs.
      saveArtifact("recovery-empty.xwd", empty);
      saveArtifact("recovery-shown.xwd", shown);
      throw new Error(`${error.message}; ${differingShare(shown, empty)} of the pixels differ (recovery-*.xwd in the artifacts)`);
    });
    assert.match(app.driverOutput(), /The page's process ended \(crashed\); loading the page again/);
  });
});
