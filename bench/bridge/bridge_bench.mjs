// Measures the page bridge's round trip in the running program: the page sends output_name
// through its message handler and waits for the reply, SAMPLES times, GAP_MS apart, first with
// nothing else going on, then while CLIENTS clients download the picked video over and over.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { startApp } from "../../tests/e2e/harness.js";
import { pickVideo } from "../../tests/e2e/page.js";
import { stop } from "../../tests/support/process.js";

const samples = Number(process.env.SAMPLES ?? 200);
const clients = Number(process.env.CLIENTS ?? 4);
const gapMs = Number(process.env.GAP_MS ?? 20);

// A playable video of about 200 MB: lossless noise, so that every byte must be sent.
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

// Each client downloads the whole file to nowhere with curl, which reads as fast as the server
// sends, and starts again, until told to stop.
function startDownloads(url, count) {
  const state = { bytes: 0, downloads: 0, errors: [], stopping: false, running: new Set() };
  const downloadOnce = () =>
    new Promise((done) => {
      const child = spawn("curl", ["-sf", "-o", "/dev/null", "-w", "%{size_download}", url], {
        stdio: ["ignore", "pipe", "inherit"],
      });
      state.running.add(child);
      let output = "";
      child.stdout.on("data", (chunk) => (output += chunk));
      child.on("close", (code) => {
        state.running.delete(child);
        if (code === 0) {
          state.bytes += Number(output);
          state.downloads++;
        } else if (!state.stopping) {
          state.errors.push(`curl ended with ${code}`);
        }
        done();
      });
    });
  const loops = Array.from({ length: count }, async () => {
    while (!state.stopping && state.errors.length === 0) {
      await downloadOnce();
    }
  });
  state.finish = async () => {
    state.stopping = true;
    await Promise.all([...state.running].map((child) => stop(child)));
    await Promise.all(loops);
  };
  return state;
}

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
  const base = await session.execute("return window.__ORLIN_SHELL__.localFileBase");
  const url = base + encodeURIComponent(video);

  // Let the preview's own first loads settle.
  await new Promise((next) => setTimeout(next, 2000));
  const idle = await measure(session, video);

  const downloads = startDownloads(url, clients);
  // Once every client has its first download behind it, they are all in full flow.
  while (downloads.downloads < clients && downloads.errors.length === 0) {
    await new Promise((next) => setTimeout(next, 50));
  }
  const started = Date.now();
  const startBytes = downloads.bytes;
  const busy = await measure(session, video);
  const seconds = (Date.now() - started) / 1000;
  const rate = (downloads.bytes - startBytes) / seconds / 1e6;
  await downloads.finish();
  if (downloads.errors.length > 0) {
    throw new Error(`a download failed: ${downloads.errors[0]}`);
  }

  console.log(`bridge round trip (output_name), ${samples} samples ${gapMs} ms apart; ` +
    `load average ${loadavg().map((l) => l.toFixed(1)).join(" ")}, ${(size / 1e6).toFixed(0)} MB video`);
  console.log(`  idle:                   ${show(idle)}`);
  console.log(`  ${clients} clients downloading: ${show(busy)} (${rate.toFixed(0)} MB/s in all)`);
} finally {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
}
