// The program's own GTK dialogs, as shipped: no answers file, so the real open and save dialogs
// appear, and the test types into them at the keyboard. Both colour schemes; the screenshots of
// the empty view, the video view and the converting state are kept as artifacts.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { programForSuite, saveArtifact, screenshot, skip, waitFor } from "./harness.js";
import { makeVideo, readPxf } from "./media.js";
import { convertButton, nameField, selectButton, waitConversionEnd, waitForView, watchConvertButton } from "./page.js";
import { typePathInto, visibleWindows, waitForNewWindow } from "./xdialog.js";

for (const scheme of ["light", "dark"]) {
  describe(`the real dialogs, ${scheme} scheme`, { skip }, () => {
    const suite = programForSuite(
      `dialogs-${scheme}`,
      (dir) => ({ video: makeVideo(join(dir, `${scheme} clip.mp4`), { seconds: 2 }) }),
      { dialogAnswers: false, dark: scheme === "dark" },
    );

    test("the open dialog picks the video, the save dialog places the output", async () => {
      const { app, dir, video } = suite;
      const { session, display } = app;
      await waitForView(session, "empty");
      const colours = await session.execute(
        `const style = getComputedStyle(document.documentElement);
         return [matchMedia("(prefers-color-scheme: dark)").matches, style.backgroundColor];`,
      );
      assert.deepEqual(colours, scheme === "dark" ? [true, "rgb(39, 39, 42)"] : [false, "rgb(250, 250, 250)"]);
      saveArtifact(`empty-view-${scheme}.png`, await screenshot(session));

      const windows = await visibleWindows(display);
      await session.click(await selectButton(session));
      const open = await waitForNewWindow(display, windows, "the open dialog");
      await typePathInto(display, open.id, video);
      await waitForView(session, "video");
      const field = await nameField(session);
      await waitFor("the default name", async () => (await session.property(field, "value")) === `${scheme} clip`);
      saveArtifact(`video-view-${scheme}.png`, await screenshot(session));

      await watchConvertButton(session);
      await session.click(await convertButton(session));
      const save = await waitForNewWindow(display, windows, "the save dialog");
      // While the save dialog is up the page is converting: the disabled button and its
      // spinner in the middle of the window.
      await waitFor("the Convert button disabled", async () => !(await session.enabled(await convertButton(session))));
      saveArtifact(`converting-${scheme}.png`, await screenshot(session));

      const folder = join(dir, "out");
      mkdirSync(folder);
      await typePathInto(display, save.id, join(folder, "from the dialog.pxf"));
      await waitConversionEnd(session);
      const pxf = readPxf(join(folder, `${scheme} clip.pxf`), { width: 96, height: 64 });
      assert.ok(Number.isInteger(pxf.frameCount) && Math.abs(pxf.frameCount - 60) <= 3, `${pxf.size} bytes`);
    });
  });
}
