// While a conversion runs: the window keeps painting its spinner, and a second request from the
// page is answered only after the conversion has replied. A longer source makes the conversion
// last long enough to tell the two apart.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import { programForSuite, skip, waitFor } from "./harness.js";
import { makeVideo, probe } from "./media.js";
import { Crop, Model, choose, convertButton, pickVideo, waitConversionEnd, watchConvertButton } from "./page.js";

// Samples, at every frame the page paints, the Convert spinner's transform; and once the
// conversion command has gone to the native side, sends one more command and notes when its
// reply comes.
const instrument = `
  const [button, path] = arguments;
  const spinner = button.querySelector("svg");
  const frames = (window.__frames = []);
  const sample = () => {
    frames.push({ at: performance.now(), disabled: button.disabled, transform: getComputedStyle(spinner).transform });
    requestAnimationFrame(sample);
  };
  requestAnimationFrame(sample);
  // The replies in the order they come; both handlers are one step from their reply, so the
  // order is that in which the native side answered.
  const second = (window.__second = { replies: [] });
  const handler = window.webkit.messageHandlers.orlin;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (message) => {
    const reply = post(message);
    if (message.type === "command" && message.name.startsWith("convert") && second.sentAt === undefined) {
      second.convertSentAt = performance.now();
      const noteConvert = () => second.replies.push({ of: message.name, at: performance.now() });
      reply.then(noteConvert, noteConvert);
      setTimeout(() => {
        second.sentAt = performance.now();
        post({ type: "command", name: "output_name", args: { path } }).then(
          (name) => second.replies.push({ of: "output_name", name, at: performance.now() }),
          (error) => second.replies.push({ of: "output_name", error: String(error), at: performance.now() }),
        );
      }, 100);
    }
    return reply;
  };`;

describe("while a conversion runs", { skip }, () => {
  const suite = programForSuite("busy", (dir) => ({
    video: makeVideo(join(dir, "long.mp4"), { seconds: 40, size: "1280x720", grain: false }),
  }));

  test("the window keeps painting and a second request waits for the reply", async () => {
    const { app, dir, video } = suite;
    const { session } = app;
    await pickVideo(app, video);
    await choose(session, { model: Model.Tv240x135, crop: Crop.Contain });
    app.answerDialogs({ save: join(dir, "typed in the dialog.avi") });

    const button = await convertButton(session);
    await session.execute(instrument, [button, video]);
    await watchConvertButton(session);
    await session.click(button);
    const { endedAt } = await waitConversionEnd(session, 120_000);
    const second = await waitFor("the reply to the second request", async () => {
      const record = await session.execute("return window.__second");
      return record.replies.length === 2 && record;
    });
    const frames = await session.execute("return window.__frames");
    assert.equal(probe(join(dir, "long.avi")).streams[0].codec_name, "mjpeg");

    // The second request went out while the conversion ran, and its reply came after the
    // conversion's.
    assert.ok(second.convertSentAt !== undefined, "the page sent no conversion command");
    assert.deepEqual(second.replies.map((r) => r.of), ["convert_avi", "output_name"]);
    const [converted, named] = second.replies;
    assert.equal(named.name, "long");
    assert.ok(second.sentAt < converted.at, `second request at ${second.sentAt}, conversion replied at ${converted.at}`);

    // Frames painted while the command ran show the spinner turning, with no pause in painting
    // anywhere near the conversion's own length.
    const running = frames.filter((f) => f.at >= second.convertSentAt && f.at <= endedAt);
    const length = endedAt - second.convertSentAt;
    const transforms = new Set(running.map((f) => f.transform));
    assert.ok(running.every((f) => f.disabled));
    assert.ok(transforms.size >= 5, `${transforms.size} spinner positions painted in ${length} ms`);
    const around = frames.filter((f) => f.at >= second.convertSentAt - 100 && f.at <= endedAt + 100);
    const longestGap = Math.max(...around.slice(1).map((f, i) => f.at - around[i].at));
    assert.ok(longestGap < length / 2, `no frame painted for ${longestGap} ms of a ${length} ms conversion`);
  });
});
