// A soak of the preview: picks made on the real page of the program's test build, each played,
// seeked far into the file and let loop, across videos made with FFmpeg. Every step is bounded;
// a page whose process ends is a crash, one that no longer answers at all is a freeze, and the
// program is then started again for the picks that remain. Prints a table and the rates.
//
// Environment: PICKS (40), PICKS_PER_RUN (20) picks before the program is started anew, SEED (1)
// for the order of the sources, SOURCES (a folder where the videos are made once),
// ONLY (a pattern: only the sources whose names match), ORLIN_AUTOMATION_APP (the program to
// drive), RESULTS (a folder for the web process's backtraces at each failed pick), LABEL (a name
// for this run in the output). GST_DEBUG and GST_DEBUG_FILE reach the page's process.
import { execFile, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { childrenOf, startApp } from "../../tests/e2e/harness.js";
import { makeVideo } from "../../tests/e2e/media.js";

const run = promisify(execFile);
const picks = Number(process.env.PICKS ?? 40);
const picksPerRun = Number(process.env.PICKS_PER_RUN ?? 20);
const seed = Number(process.env.SEED ?? 1);
const sourcesDir = process.env.SOURCES ?? join(import.meta.dirname, "sources");
const resultsDir = process.env.RESULTS ?? join(import.meta.dirname, "..", "results", "preview");
const label = process.env.LABEL ?? "";

// Bounds of each step, in the page's own clock; a driver call that has not come back some
// seconds after its step's bound means the page no longer runs at all.
const bounds = { startMs: 10_000, seekMs: 8_000, loopMs: 10_000 };
const frozenAfterMs = 15_000;
// A preview that stands still longer than this while it should move counts as a stall.
const standLimitMs = 3_000;

function ffmpeg(...args) {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
}

// Each source is made once into the sources folder, under a temporary name until it is whole.
function made(name, make) {
  const path = join(sourcesDir, name);
  if (!existsSync(path)) {
    const partial = join(sourcesDir, `partial-${name}`);
    make(partial);
    renameSync(partial, path);
  }
  return path;
}

function makeSources() {
  mkdirSync(sourcesDir, { recursive: true });
  const testPicture = (seconds, size = "320x240", rate = 30) => ["-f", "lavfi", "-i", `testsrc2=size=${size}:rate=${rate}:duration=${seconds}`];
  const tone = (seconds) => ["-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${seconds}`];
  const h264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"];
  const large = made("large-720p-moov-last.mp4", (path) =>
    // Grain keeps the encoder from squeezing the picture, so that 20 s come to over 40 MB.
    ffmpeg(
      ...["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=20,noise=alls=12:allf=t"],
      ...tone(20),
      ...h264,
      ...["-b:v", "18M", "-maxrate", "18M", "-bufsize", "36M", "-c:a", "aac", "-shortest", "-f", "mp4", path],
    ),
  );
  // As a phone or camera writes it: 60 s of 1080p30 High profile with B-frames at about 15 Mb/s,
  // stereo AAC, the index at the end.
  const camera = made("camera-1080p-60s.mp4", (path) =>
    ffmpeg(
      ...["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60,noise=alls=16:allf=t"],
      ...["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=60", "-ac", "2"],
      ...["-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-bf", "3", "-pix_fmt", "yuv420p"],
      ...["-b:v", "15M", "-maxrate", "16M", "-bufsize", "30M", "-c:a", "aac", "-b:a", "192k", "-shortest", "-f", "mp4", path],
    ),
  );
  return [
    {
      name: "mp4 3 s H.264+AAC 160x120",
      path: made("short-3s.mp4", (path) =>
        ffmpeg(...testPicture(3, "160x120", 10), ...tone(3), ...h264, "-c:a", "aac", "-shortest", "-movflags", "+faststart", "-f", "mp4", path),
      ),
    },
    { name: "mp4 6 s H.264+AAC 320x240", path: made("grain-6s.mp4", (path) => makeVideo(path)) },
    // A name that the address must encode: blanks, "#", "%" and letters beyond ASCII.
    { name: "mp4 6 s, odd name", path: made("clip #2 100% été ünï.mp4", (path) => makeVideo(path)) },
    { name: "mp4 6 s H.264, no audio", path: made("silent-6s.mp4", (path) => ffmpeg(...testPicture(6), ...h264, "-an", "-f", "mp4", path)) },
    {
      name: "WebM 6 s VP9+Opus",
      path: made("vp9-6s.webm", (path) =>
        ffmpeg(...testPicture(6), ...tone(6), "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "500k", "-c:a", "libopus", "-shortest", "-f", "webm", path),
      ),
    },
    { name: "Matroska 6 s H.264+AAC", path: made("h264-6s.mkv", (path) => ffmpeg(...testPicture(6), ...tone(6), ...h264, "-c:a", "aac", "-shortest", "-f", "matroska", path)) },
    { name: "mp4 20 s 720p, index last", path: large },
    {
      name: "mp4 20 s 720p, index first",
      path: made("large-720p-moov-first.mp4", (path) => ffmpeg("-i", large, "-c", "copy", "-movflags", "+faststart", "-f", "mp4", path)),
    },
    { name: "camera mp4 60 s 1080p, index last", path: camera, weight: Number(process.env.CAMERA_WEIGHT ?? 4) },
  ]
    .filter((source) => !process.env.ONLY || new RegExp(process.env.ONLY).test(source.name))
    .map((source) => ({ ...source, megabytes: statSync(source.path).size / 1e6 }));
}

// The same order for the same seed: each round takes every source once, shuffled, and never
// picks the source just picked, since picking the file already shown changes nothing.
function pickOrder(sources, count) {
  let state = seed >>> 0 || 1;
  const random = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 2 ** 32;
  };
  const order = [];
  while (order.length < count) {
    // A source of weight N comes N times a round.
    const round = sources.flatMap((source) => Array(source.weight ?? 1).fill(source));
    for (let i = round.length - 1; i > 0; i -= 1) {
      const j = Math.floor(random() * (i + 1));
      [round[i], round[j]] = [round[j], round[i]];
    }
    for (let i = 0; i < round.length; i += 1) {
      const before = i ? round[i - 1] : order[order.length - 1];
      const other = round.findIndex((source, j) => j > i && source !== before);
      if (round[i] === before && other > i) {
        [round[i], round[other]] = [round[other], round[i]];
      }
    }
    order.push(...round);
  }
  return order.slice(0, count);
}

class Frozen extends Error {}

// A driver call that never comes back: the page's process no longer runs its main thread.
async function bounded(promise, ms, what) {
  let timer;
  const bound = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Frozen(`no answer within ${ms} ms to ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, bound]);
  } finally {
    clearTimeout(timer);
  }
}


function webProcesses(app) {
  return childrenOf(app.pid()).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("WebKitWebProcess");
    } catch {
      return false;
    }
  });
}

async function backtraces(pids, name) {
  mkdirSync(resultsDir, { recursive: true });
  const path = join(resultsDir, name);
  let text = "";
  for (const pid of pids) {
    try {
      const { stdout } = await run("gdb", ["-p", String(pid), "-batch", "-ex", "thread apply all bt"], {
        maxBuffer: 64 * 1024 * 1024,
        timeout: 60_000,
      });
      text += `# web process ${pid}\n${stdout}\n`;
    } catch (error) {
      text += `# web process ${pid}: gdb failed: ${error.message}\n`;
    }
  }
  writeFileSync(path, text);
  return path;
}

// In the page: plays the preview and resolves once its time has moved on, or with why not.
const playScript = `
  const [v, bound, done] = arguments;
  const t0 = performance.now();
  // The longest time the preview stood still while it should have moved, from the step's start.
  let last = v.currentTime, movedAt = t0, longest = 0;
  const stood = () => {
    const now = performance.now();
    if (v.currentTime !== last || (v.paused && !v.seeking)) { last = v.currentTime; movedAt = now; }
    return (longest = Math.max(longest, now - movedAt));
  };
  let timer;
  const finish = (result) => { clearInterval(timer); done({ ...result, stoodMs: longest }); };
  v.play().catch((error) => finish({ failed: "play: " + error.message }));
  timer = setInterval(() => {
    stood();
    if (v.error) finish({ failed: "media error " + v.error.code });
    else if (!v.paused && v.currentTime > 0.3) finish({ ms: performance.now() - t0 });
    else if (performance.now() - t0 > bound)
      finish({ failed: "no playing within " + bound + " ms", time: v.currentTime, ready: v.readyState, paused: v.paused });
  }, 20);`;

// Seeks to \`to\` and resolves once the time has moved on from there or the preview has looped
// back to the start, playing.
const seekScript = `
  const [v, to, bound, done] = arguments;
  const t0 = performance.now();
  // The longest time the preview stood still while it should have moved, from the step's start.
  let last = v.currentTime, movedAt = t0, longest = 0;
  const stood = () => {
    const now = performance.now();
    if (v.currentTime !== last || (v.paused && !v.seeking)) { last = v.currentTime; movedAt = now; }
    return (longest = Math.max(longest, now - movedAt));
  };
  let timer;
  let seeked = false;
  const finish = (result) => { clearInterval(timer); done({ ...result, stoodMs: longest }); };
  v.addEventListener("seeked", () => (seeked = true), { once: true });
  v.currentTime = to;
  timer = setInterval(() => {
    stood();
    const t = v.currentTime;
    if (v.error) finish({ failed: "media error " + v.error.code });
    else if (seeked && !v.paused && (t > to + 0.3 || t < to - 1)) finish({ ms: performance.now() - t0 });
    else if (performance.now() - t0 > bound)
      finish({ failed: (seeked ? "no playing on after the seek" : "no seek") + " within " + bound + " ms", time: t, ready: v.readyState, paused: v.paused, ended: v.ended });
  }, 20);`;

// Resolves once the preview has gone past its end and plays again from the start.
const loopScript = `
  const [v, bound, done] = arguments;
  const t0 = performance.now();
  // The longest time the preview stood still while it should have moved, from the step's start.
  let last = v.currentTime, movedAt = t0, longest = 0;
  const stood = () => {
    const now = performance.now();
    if (v.currentTime !== last || (v.paused && !v.seeking)) { last = v.currentTime; movedAt = now; }
    return (longest = Math.max(longest, now - movedAt));
  };
  let timer;
  // Without "ended" the page's own check of a preview standing on its end restarted it.
  let ended = false;
  const onEnded = () => (ended = true);
  v.addEventListener("ended", onEnded);
  const finish = (result) => { clearInterval(timer); v.removeEventListener("ended", onEnded); done({ ...result, stoodMs: longest, ended }); };
  const from = v.currentTime;
  timer = setInterval(() => {
    stood();
    const t = v.currentTime;
    if (v.error) finish({ failed: "media error " + v.error.code });
    else if (!v.paused && t < from - 0.5 && t > 0.1 && t < v.duration - 1) finish({ ms: performance.now() - t0 });
    else if (performance.now() - t0 > bound)
      finish({ failed: "no loop within " + bound + " ms", time: t, ready: v.readyState, paused: v.paused, ended: v.ended });
  }, 20);`;

// One pick on a running program: the outcome and the times of its steps.
async function onePick(app, source, index) {
  const pagesBefore = webProcesses(app);
  const saidBefore = app.driverOutput().length;
  // The page's process ended meanwhile: the program says so when it loads the page again, and
  // WebDriver's answer to the step then varies ("page crash", "invalid session id", a script
  // result it cannot read, an element gone stale).
  const crashed = () =>
    pagesBefore.some((pid) => !existsSync(`/proc/${pid}`)) || /The page's process ended/.test(app.driverOutput().slice(saidBefore));
  const record = await stepsOfPick(app, source, index, crashed);
  if (record.outcome !== "ok" && record.outcome !== "freeze") {
    if (crashed()) {
      return { ...record, outcome: "crash" };
    }
    // Where the page's process stands when a step did not come about.
    const file = await backtraces(webProcesses(app), `${label || "run"}-${record.outcome.replace(/ /g, "-")}-${index + 1}.txt`);
    return { ...record, detail: `${record.detail}; backtraces in ${file}` };
  }
  return record;
}

async function stepsOfPick(app, source, index, crashed) {
  const { session } = app;
  const call = (promise, boundMs, what) => bounded(promise, boundMs + frozenAfterMs, what);
  const record = { source: source.name, outcome: "ok" };
  try {
    app.answerDialogs({ open: source.path });
    const button = await call(session.findByXPath('//button[normalize-space(.)="Select a video"]'), 0, "finding the select button");
    await call(session.click(button), 0, "the click on the select button");
    const address = await call(
      session.execute(`return window.__ORLIN_SHELL__.localFileBase + arguments[0].split("/").map(encodeURIComponent).join("/")`, [source.path]),
      0,
      "the address",
    );
    const deadline = Date.now() + 30_000;
    let video;
    for (;;) {
      const found = await call(
        session.execute(
          `const v = document.querySelector("video");
           return v && v.getAttribute("src") === arguments[0] && document.querySelectorAll("section > div").length === 1 ? v : null;`,
          [address],
        ),
        0,
        "the preview of the pick",
      );
      if (found) {
        video = found;
        break;
      }
      if (Date.now() > deadline) {
        return { ...record, outcome: "no preview", detail: "the video view did not show the pick" };
      }
      await new Promise((done) => setTimeout(done, 50));
    }
    const play = await call(session.executeAsync(playScript, [video, bounds.startMs]), bounds.startMs, "playing");
    record.stoodMs = play.stoodMs;
    if (play.failed) {
      return { ...record, outcome: "never starts", detail: JSON.stringify(play) };
    }
    record.startMs = play.ms;
    const duration = await call(session.execute("return arguments[0].duration", [video]), 0, "the duration");
    const seek = await call(session.executeAsync(seekScript, [video, duration - 1.2, bounds.seekMs]), bounds.seekMs, "the seek");
    record.stoodMs = Math.max(record.stoodMs, seek.stoodMs);
    if (seek.failed) {
      return { ...record, outcome: "seek fails", detail: JSON.stringify(seek) };
    }
    record.seekMs = seek.ms;
    const loop = await call(session.executeAsync(loopScript, [video, bounds.loopMs]), bounds.loopMs, "the loop");
    record.stoodMs = Math.max(record.stoodMs, loop.stoodMs);
    record.loopWithoutEnded = !loop.ended;
    if (loop.failed) {
      return { ...record, outcome: "loop fails", detail: JSON.stringify(loop) };
    }
    record.loopMs = loop.ms;
    await call(session.execute("arguments[0].pause()", [video]), 0, "the pause");
    return record;
  } catch (error) {
    if (error instanceof Frozen) {
      const pids = webProcesses(app);
      const file = await backtraces(pids, `${label || "run"}-freeze-${index + 1}.txt`);
      return { ...record, outcome: "freeze", detail: `${error.message}; backtraces in ${file}` };
    }
    if (crashed()) {
      return { ...record, outcome: "crash", detail: error.message.split("\n")[0] };
    }
    return { ...record, outcome: "error", detail: error.message.split("\n")[0] };
  }
}

// Ends a program that may be frozen or without its page: its web processes and itself first,
// so that closing the session cannot wait on them.
async function endApp(app, { force }) {
  if (force) {
    for (const pid of [...webProcesses(app), app.pid()]) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Already ended.
      }
    }
  }
  await app.close().catch(() => null);
}

const outcomes = ["ok", "crash", "freeze", "never starts", "seek fails", "loop fails", "no preview", "error"];

function percentile(values, p) {
  if (!values.length) {
    return "-";
  }
  const sorted = [...values].sort((a, b) => a - b);
  return Math.round(sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]);
}

function report(sources, records, seconds) {
  const rows = sources.map((source) => {
    const mine = records.filter((r) => r.source === source.name);
    const counts = outcomes.map((o) => mine.filter((r) => r.outcome === o).length);
    const starts = mine.filter((r) => r.startMs !== undefined).map((r) => r.startMs);
    return [`${source.name} (${source.megabytes.toFixed(1)} MB)`, mine.length, ...counts, percentile(starts, 50), percentile(starts, 95)];
  });
  const starts = records.filter((r) => r.startMs !== undefined).map((r) => r.startMs);
  const total = ["all", records.length, ...outcomes.map((o) => records.filter((r) => r.outcome === o).length), percentile(starts, 50), percentile(starts, 95)];
  const header = ["source", "picks", ...outcomes, "start p50 ms", "start p95 ms"];
  const table = [header, ...rows, total];
  const widths = header.map((_, i) => Math.max(...table.map((row) => String(row[i]).length)));
  const line = (row) => `| ${row.map((cell, i) => String(cell).padEnd(widths[i])).join(" | ")} |`;
  console.log(`\npreview soak${label ? ` (${label})` : ""}: ${records.length} picks, seed ${seed}, ${Math.round(seconds)} s`);
  console.log(line(header));
  console.log(`|${widths.map((w) => "-".repeat(w + 2)).join("|")}|`);
  for (const row of table.slice(1)) {
    console.log(line(row));
  }
  const failed = records.filter((r) => r.outcome !== "ok");
  console.log("\nrates:");
  for (const outcome of outcomes.slice(1)) {
    const n = records.filter((r) => r.outcome === outcome).length;
    if (n) {
      console.log(`  ${outcome}: ${n} of ${records.length} (${((100 * n) / records.length).toFixed(1)}%)`);
    }
  }
  if (!failed.length) {
    console.log(`  no failure in ${records.length} picks`);
  }
  const unended = records.filter((r) => r.loopWithoutEnded && r.outcome === "ok").length;
  console.log(`  loops without an "ended" from the player (the page's end check restarted them): ${unended} of ${records.length}`);
  // From a step's start (play, seek, the loop) or from the last time it moved.
  const stood = records.filter((r) => r.stoodMs !== undefined).map((r) => r.stoodMs);
  const long = records.filter((r) => r.stoodMs > standLimitMs);
  console.log(`  longest time the preview stood still while it should move: p50 ${percentile(stood, 50)} ms, p95 ${percentile(stood, 95)} ms, worst ${percentile(stood, 100)} ms; over ${standLimitMs / 1000} s in ${long.length} of ${records.length}`);
  for (const r of long) {
    console.log(`    pick ${r.index + 1}, ${r.source}: stood ${Math.round(r.stoodMs)} ms`);
  }
  for (const r of failed) {
    console.log(`  pick ${r.index + 1}, ${r.source}: ${r.outcome}: ${r.detail}`);
  }
  return failed.length;
}

const sources = makeSources();
const order = pickOrder(sources, picks);
const records = [];
const began = Date.now();
let app;
let inRun = 0;
for (const [index, source] of order.entries()) {
  if (!app || inRun >= picksPerRun) {
    if (app) {
      await endApp(app, { force: false });
    }
    app = await startApp();
    inRun = 0;
  }
  const record = { ...(await onePick(app, source, index)), index };
  inRun += 1;
  records.push(record);
  const times = ["startMs", "seekMs", "loopMs", "stoodMs"].map((k) => (record[k] === undefined ? "-" : Math.round(record[k]))).join("/");
  console.log(`pick ${index + 1}/${picks} ${source.name}: ${record.outcome} (start/seek/loop/longest stand ms ${times})${record.detail ? `: ${record.detail}` : ""}`);
  if (!["ok", "never starts", "seek fails", "loop fails", "no preview"].includes(record.outcome)) {
    const stderr = app.driverOutput().split("\n").filter((l) => /CRITICAL|WARNING|crash|ended/i.test(l)).slice(-5);
    if (stderr.length) {
      console.log(`  the program said: ${stderr.join(" / ")}`);
    }
    await endApp(app, { force: true });
    app = undefined;
  }
}
if (app) {
  await endApp(app, { force: false });
}
const failures = report(sources, records, (Date.now() - began) / 1000);
process.exit(failures ? 1 : 0);
