// Start-up as the user sees it: the window appears only once the page has put its first view
// in place, with its title and size.
import assert from "node:assert/strict";
import { after, describe, test } from "node:test";
import { saveArtifact, screenshot, skip, startApp, title } from "./harness.js";
import { selectButton } from "./page.js";
import { visibleWindows, windowGeometry } from "./xdialog.js";


describe("start-up", { skip }, () => {
  let app;
  after(() => app?.close());

  test("the window appears only with its first view in place", async () => {
    // Watch the display from before the program starts, noting when its window is first seen
    // mapped.
    let polling = true;
    let shownAt;
    let poll;
    app = await startApp({
      waitShown: false,
      onDisplay(display) {
        poll = (async () => {
          while (polling && shownAt === undefined) {
            if ((await visibleWindows(display, `^${title}$`)).length > 0) {
              shownAt = Date.now();
            }
            await new Promise((done) => setTimeout(done, 10));
          }
        })();
      },
    });
    const { session, display } = app;

    // Asking the screen first and the page second: a window already shown over a page without
    // its view would be caught here.
    let windows;
    for (;;) {
      windows = await visibleWindows(display, `^${title}$`);
      const mounted = await session.execute(`return document.querySelector("section button") !== null`);
      assert.ok(windows.length === 0 || mounted, "the window is shown before the page has its first view");
      if (windows.length > 0) {
        break;
      }
      await new Promise((done) => setTimeout(done, 20));
    }
    polling = false;
    await poll;

    // The page began loading before the window was shown, not after it.
    const pageStartedAt = await session.execute("return performance.timeOrigin");
    assert.ok(shownAt === undefined || shownAt >= pageStartedAt, `shown at ${shownAt}, page started at ${pageStartedAt}`);

    assert.equal(windows.length, 1);
    const geometry = await windowGeometry(display, windows[0]);
    assert.deepEqual([geometry.WIDTH, geometry.HEIGHT], [800, 600]);
    assert.equal(await session.execute("return [innerWidth, innerHeight].join('x')"), "800x600");
    assert.equal(await session.text(await selectButton(session)), "Select a video");
    saveArtifact("start-up.png", await screenshot(session));
  });
});
