// A change on disk to the picked file drops the selection: writing to it, renaming it and
// removing it each bring back the empty view with its message.
import assert from "node:assert/strict";
import { appendFileSync, copyFileSync, renameSync, statSync, unlinkSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { inotifyWatches, programForSuite, skip, waitFor } from "./harness.js";
import { makeVideo } from "./media.js";
import { changedMessage, messageText, nameField, pickVideo, waitForView } from "./page.js";

describe("a change to the picked file", { skip }, () => {
  const suite = programForSuite("watch", (dir) => ({ source: makeVideo(join(dir, "source.mp4"), { seconds: 2 }) }));

  // Each change on a copy of its own, picked afresh; the page keeps one watch per pick.
  const changes = [
    { what: "writing to it", change: (path) => appendFileSync(path, Buffer.alloc(16)) },
    { what: "renaming it", change: (path) => renameSync(path, `${path}.moved`) },
    { what: "removing it", change: (path) => unlinkSync(path) },
  ];

  for (const [index, { what, change }] of changes.entries()) {
    test(`${what} brings back the empty view with "${changedMessage}"`, async () => {
      const { app, dir, source } = suite;
      const { session } = app;
      const picked = join(dir, `picked ${index}.mp4`);
      copyFileSync(source, picked);
      await waitForView(session, "empty");
      const watched = [statSync(picked, { bigint: true }).ino, statSync(dir, { bigint: true }).ino];
      const watchCount = () => inotifyWatches(app.pid()).filter((ino) => watched.includes(ino)).length;
      // All watches of one folder share the kernel's watch of it, so first let the earlier picks'
      // watches, which ended with their changes, let go of it.
      await waitFor("the earlier watches to end", () => watchCount() === 0);
      await pickVideo(app, picked);
      const field = await nameField(session);
      await waitFor("the default name", async () => (await session.property(field, "value")) === `picked ${index}`);
      // A change made before the watch is armed would go unseen, so wait until the program
      // watches the file, or the folder that holds it, as its inotify descriptors show.
      await waitFor("the program to watch the picked file", () => watchCount() > 0);

      change(picked);
      await waitForView(session, "empty");
      assert.equal(await messageText(session), changedMessage);
    });
  }
});
