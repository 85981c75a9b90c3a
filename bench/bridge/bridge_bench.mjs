// Measures the page bridge's round trip in the running program: the page sends output_name
// through its message handler and waits for the reply, SAMPLES times, GAP_MS apart, first with
// the picked video's preview standing, then while it plays.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { startApp } from "../../tests/e2e/harness.js";
import { pickVideo } from "../../tests/e2e/page.js";

const samples = Number(process.env.SAMPLES ?? 200);
const gapMs = Number(process.env.GAP_MS ?? 20);

// A playable video of about 200 MB: lossless noise, so that the player reads and decodes much.
function makeLargeVideo(path) {
  execFileSync("ffmpeg", [
    ...["-hide_banner", "-loglevel", "error", "-y"],
    ...["-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=16,noise=alls=60:allf=t"],
    ...["-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", path],
  ]);
  return path;
}

const roundTrips = `
  const [count, gapMs, path] = arguments;
  const done = arguments[arguments.length - 1];
  const handler = window.webkit.messageHandlers.orlin;
  (async () => {
    const times = [];
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      try {
        await handler.postMessage({ type: "command", name: "output_name", args: { path } });
      } catch (error) {
        done({ error: String(error) });
        return;
      }
      times.push(performance.now() - start);
      await new Promise((next) => setTimeout(next, gapMs));
    }
    done({ times });
  })();`;

async function measure(session, path) {
  const result = await session.executeAsync(roundTrips, [samples, gapMs, path]);
  if (result.error) {
    throw new Error(`output_name failed: ${result.error}`);
  }
  const sorted = [...result.times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
  return { p50: at(0.5), p95: at(0.95), worst: sorted.at(-1) };
}

// Starts the page's preview of the picked video playing, from its start, and answers where it
// stands once it plays.
const playPreview = `
  const done = arguments[arguments.length - 1];
  const v = document.querySelector("video");
  v.currentTime = 0;
  v.play().then(() => done({ time: v.currentTime }), (error) => done({ error: String(error) }));`;

const previewState = `const v = document.querySelector("video");
  return { time: v.currentTime, paused: v.paused, ended: v.ended, duration: v.duration };`;

const show = ({ p50, p95, worst }) => `p50 ${p50.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, worst ${worst.toFixed(1)} ms`;

const dir = mkdtempSync(join(tmpdir(), "orlin-bridge-bench-"));
let app;
try {
  const video = makeLargeVideo(join(dir, "large.mp4"));
  const size = statSync(video).size;
  app = await startApp();
  const { session } = app;
  await session.setTimeouts({ script: 600_000 });
  await pickVideo(app, video);
  // Let the preview's own first loads settle.
  await new Promise((next) => setTimeout(next, 2000));
  const idle = await measure(session, video);

  const started = await session.executeAsync(playPreview);
  if (started.error) {
    throw new Error(`the preview did not play: ${started.error}`);
  }
  const busy = await measure(session, video);
  const after = await session.execute(previewState);
  if (after.paused || !(after.time > started.time)) {
    throw new Error(`the preview did not play on: ${JSON.stringify(after)}`);
  }

  console.log(`bridge round trip (output_name), ${samples} samples ${gapMs} ms apart; ` +
    `load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}, ${(size / 1e6).toFixed(0)} MB video`);
  console.log(`  preview standing: ${show(idle)}`);
  console.log(`  preview playing:  ${show(busy)} (it played from 0 to ${after.time.toFixed(1)} s)`);
} finally {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
}
