// The program as a user works it: pick a video, watch its preview, convert it for each model,
// with the dialogs answered from a file the test writes. One program run for the whole file,
// as a user would keep one window open.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync } from "node:fs";
import { basename, join } from "node:path";
import { describe, test } from "node:test";
import { localFileAddress } from "../support/local-file.js";
import { programForSuite, skip, waitFor } from "./harness.js";
import { decodeFrame, isBlack, makeVideo, near, probe, readPxf, sourceColour, sourceSeconds } from "./media.js";
import {
  Crop,
  Model,
  choose,
  convertButton,
  messageText,
  nameField,
  pickVideo,
  selectButton,
  settledViewName,
  waitConversionEnd,
  waitForView,
  watchConvertButton,
} from "./page.js";

describe("a selection and its conversions", { skip }, () => {
  // Spaces and brackets: the default name drops the brackets, and the preview's address must
  // percent-encode them.
  const suite = programForSuite("roads", (dir) => ({ video: makeVideo(join(dir, "my clip (1).mp4")) }));

  test("an open dialog that yields two files keeps the empty view and says why", async () => {
    const { app, video } = suite;
    const { session } = app;
    await waitForView(session, "empty");
    app.answerDialogs({ open: [video, video] });
    await session.click(await selectButton(session));
    await waitFor("the message", async () => (await messageText(session)) === "Please select only one file");
    await waitFor("the select button enabled again", async () => session.enabled(await selectButton(session)));
    assert.equal(await session.execute(settledViewName), "empty");
  });

  test("Select a video picks the file, shows its preview and fills in its default name", async () => {
    const { app, video } = suite;
    const { session } = app;
    await pickVideo(app, video);

    const shown = await session.execute(
      `const v = document.querySelector("video");
       return { src: v.getAttribute("src"), base: window.__ORLIN_SHELL__.localFileBase,
                controls: v.controls, loop: v.loop, paused: v.paused, fit: getComputedStyle(v).objectFit };`,
    );
    assert.equal(shown.src, localFileAddress(video));
    assert.equal(shown.base, "file://");
    // The page loops the preview itself (the preview road below sees it), not by the loop
    // attribute, with which the web view's player can freeze on larger files.
    assert.deepEqual([shown.controls, shown.loop, shown.paused, shown.fit], [true, false, true, "contain"]);

    const field = await nameField(session);
    await waitFor("the default name", async () => (await session.property(field, "value")) === "my clip 1");
    const reset = await session.findByXPath('//button[normalize-space(.)="Reset"]');
    assert.equal(await session.enabled(reset), false);
  });

  test("the preview plays from the file address, seeks far into the file and loops", () =>
    previewRoad(suite.app.session, suite.video),
  );

  // Each model with a crop mode whose effect shows in the output's pixels; the name field is
  // edited in one case, and only the folder of the path that the save dialog gave counts.
  const conversions = [
    {
      model: Model.Tv96x64,
      crop: Crop.Contain,
      check(path) {
        const pxf = readPxf(path, { width: 96, height: 64 });
        assert.ok(Number.isInteger(pxf.frameCount), `${pxf.size} bytes is not a whole number of records`);
        assert.ok(Math.abs(pxf.frameCount - sourceSeconds * 30) <= 3, `${pxf.frameCount} records`);
        // 4:3 in 3:2: bars left and right.
        assert.ok(isBlack(pxf.pixel(30, 0, 40)), `left bar ${pxf.pixel(30, 0, 40)}`);
        assert.ok(isBlack(pxf.pixel(30, 95, 40)), `right bar ${pxf.pixel(30, 95, 40)}`);
        assert.ok(near(pxf.pixel(30, 48, 40), sourceColour, 40), `centre ${pxf.pixel(30, 48, 40)}`);
        // A 440 Hz tone at an eighth of full scale, kept as 10-bit offset samples about 512.
        const samples = pxf.samples(30);
        assert.equal(samples.length, 1024);
        assert.ok(
          samples.every((v) => v < 1024),
          "a sample above 10 bits",
        );
        const [low, high] = [Math.min(...samples), Math.max(...samples)];
        assert.ok(low < 480 && low > 400 && high > 544 && high < 624, `samples from ${low} to ${high}`);
      },
    },
    {
      model: Model.Tv96x64,
      crop: Crop.Cover,
      check(path) {
        const pxf = readPxf(path, { width: 96, height: 64 });
        assert.ok(Number.isInteger(pxf.frameCount) && pxf.frameCount > 0, `${pxf.size} bytes`);
        assert.ok(near(pxf.pixel(30, 0, 40), sourceColour, 40), `left edge ${pxf.pixel(30, 0, 40)}`);
        assert.ok(near(pxf.pixel(30, 95, 40), sourceColour, 40), `right edge ${pxf.pixel(30, 95, 40)}`);
      },
    },
    {
      model: Model.Tv240x135,
      crop: Crop.Contain,
      check(path) {
        assertAvi(path, { width: 228, height: 136, rate: "24/1" });
        const frame = decodeFrame(path, { width: 228, height: 136 });
        assert.ok(isBlack(frame.pixel(4, 100)), `left bar ${frame.pixel(4, 100)}`);
        assert.ok(near(frame.pixel(114, 100), sourceColour, 40), `centre ${frame.pixel(114, 100)}`);
      },
    },
    {
      model: Model.Tv240x135,
      crop: Crop.Fill,
      check(path) {
        assertAvi(path, { width: 216, height: 135, rate: "24/1" });
        const frame = decodeFrame(path, { width: 216, height: 135 });
        assert.ok(near(frame.pixel(1, 100), sourceColour, 40), `left edge ${frame.pixel(1, 100)}`);
      },
    },
    {
      model: Model.Tv64x64,
      crop: Crop.Contain,
      check(path) {
        assertAvi(path, { width: 64, height: 64, rate: "30/1" });
        const frame = decodeFrame(path, { width: 64, height: 64 });
        // 4:3 in 1:1: bars above and below.
        assert.ok(isBlack(frame.pixel(32, 1)), `top bar ${frame.pixel(32, 1)}`);
        assert.ok(near(frame.pixel(32, 40), sourceColour, 40), `centre ${frame.pixel(32, 40)}`);
      },
    },
    {
      model: Model.Tv64x64,
      crop: Crop.Cover,
      name: "tiny.take2",
      output: "tiny.avi",
      check(path) {
        assertAvi(path, { width: 64, height: 64, rate: "30/1" });
        const frame = decodeFrame(path, { width: 64, height: 64 });
        assert.ok(near(frame.pixel(32, 1), sourceColour, 40), `top edge ${frame.pixel(32, 1)}`);
      },
    },
  ];

  test("cancelling the save dialog converts nothing", async () => {
    const { app, dir, video } = suite;
    const { session } = app;
    app.answerDialogs({ save: null });
    await watchConvertButton(session);
    await session.click(await convertButton(session));
    await waitConversionEnd(session);
    assert.deepEqual(readdirSync(dir), [basename(video)]);
  });

  for (const [index, conversion] of conversions.entries()) {
    test(`Convert for ${conversion.model}, ${conversion.crop}`, async () => {
      const { app, dir } = suite;
      const { session } = app;
      await choose(session, conversion);
      const field = await nameField(session);
      if (conversion.name) {
        await session.clear(field);
        await session.type(field, conversion.name);
      } else if ((await session.property(field, "value")) !== "my clip 1") {
        await session.click(await session.findByXPath('//button[normalize-space(.)="Reset"]'));
      }
      const folder = join(dir, `out-${index}`);
      mkdirSync(folder);
      const extension = conversion.model === Model.Tv96x64 ? "pxf" : "avi";
      app.answerDialogs({ save: join(folder, `typed in the dialog.${extension}`) });
      await watchConvertButton(session);
      await session.click(await convertButton(session));
      await waitConversionEnd(session);
      const output = join(folder, conversion.output ?? `my clip 1.${extension}`);
      conversion.check(output);
    });
  }
});

function assertAvi(path, { width, height, rate }) {
  const { streams, format } = probe(path);
  assert.equal(format.format_name, "avi");
  const video = streams.find((s) => s.codec_type === "video");
  const audio = streams.find((s) => s.codec_type === "audio");
  assert.deepEqual(
    { codec: video.codec_name, width: video.width, height: video.height, rate: video.r_frame_rate },
    { codec: "mjpeg", width, height, rate },
  );
  assert.deepEqual(
    { codec: audio.codec_name, rate: audio.sample_rate, channels: audio.channels },
    { codec: "pcm_u8", rate: "10000", channels: 1 },
  );
  assert.ok(Math.abs(Number(format.duration) - sourceSeconds) < 0.5, `duration ${format.duration}`);
}

// Plays the preview, lets its time advance, seeks it far into the file and lets it loop.
async function previewRoad(session, video) {
  const preview = await session.find("video");
  const state = () =>
    session.execute(
      `const v = arguments[0];
       return { time: v.currentTime, duration: v.duration, paused: v.paused, ended: v.ended,
                error: v.error && v.error.code, ready: v.readyState };`,
      [preview],
    );
  await waitFor("the preview's metadata", async () => (await state()).ready >= 1);
  const { duration } = await state();
  assert.ok(Math.abs(duration - sourceSeconds) < 0.5, `duration ${duration}`);

  // A click on the picture plays it, as the web view's own controls do.
  await session.click(preview);
  const advanced = await waitFor("the preview's time to advance", async () => {
    const s = await state();
    return s.time > 0.5 && !s.paused && s;
  });
  assert.equal(advanced.error, null);

  // Far into the file, past what the player has read so far.
  await session.executeAsync(
    `const [v, to, done] = arguments;
     v.addEventListener("seeked", () => done(), { once: true });
     v.currentTime = to;`,
    [preview, duration - 1.2],
  );
  const seeked = await state();
  assert.ok(seeked.time >= duration - 1.3, `time after the seek ${seeked.time}`);
  // Playing on from there either moves the time on or, past the end, loops back to the start.
  let afterSeek;
  await waitFor(
    "the time to advance after the seek",
    async () => {
      afterSeek = await state();
      return afterSeek.time > seeked.time + 0.3 || (afterSeek.time < seeked.time - 1 && !afterSeek.paused);
    },
    { timeoutMs: 8000 },
  ).catch((error) => {
    throw new Error(`${error.message}; the preview then: ${JSON.stringify(afterSeek)}`);
  });

  // The player reads the picked file itself, through its file:// address.
  const address = await session.execute("return arguments[0].currentSrc", [preview]);
  assert.equal(address, localFileAddress(video));

  // Playing on past the end starts again from the beginning.
  await waitFor(
    "the preview to loop",
    async () => {
      const s = await state();
      return s.time < duration - 2 && !s.paused && !s.ended;
    },
    { timeoutMs: 10_000 },
  );
  await session.execute("arguments[0].pause()", [preview]);
}
