// The window shell with the real web view under Xvfb: the program's window and data folder, and,
// through a test build of the shell that serves a small page of its own, the page origin's
// policy, the bridge, events, the files the preview may read and the close of the window.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, renameSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { localFileAddress, tryLoadIn } from "../support/local-file.js";
import { childrenOf } from "../support/process.js";
import { waitFor } from "../support/wait.js";
import { openSession, startDriver } from "../support/webdriver.js";

const program = process.env.ORLIN_PROGRAM;
// The same program, whose dialogs answer from a file.
const automationProgram = process.env.ORLIN_AUTOMATION_PROGRAM;
const testApp = process.env.ORLIN_SHELL_TEST_APP;
const closeWindowTool = process.env.ORLIN_CLOSE_WINDOW;
const firstFramesTool = process.env.ORLIN_FIRST_FRAMES;
const dragSource = process.env.ORLIN_DRAG_SOURCE;
const driver = process.env.ORLIN_WEBDRIVER;
const title = "^Orlin Video Converter$";

// The homes made during the run, removed once every test is done, when no program runs in them.
const homes = [];
after(() => {
  for (const home of homes) {
    rmSync(home, { recursive: true, force: true });
  }
});

function temporaryHome() {
  const home = mkdtempSync(join(tmpdir(), "orlin-shell-"));
  homes.push(home);
  // PulseAudio's client, which the web view's player loads, would otherwise make a runtime folder
  // of its own in the temporary folder when there is no XDG_RUNTIME_DIR, and leave it there.
  const runtime = join(home, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_RUNTIME_DIR: runtime, PULSE_RUNTIME_PATH: join(home, "pulse") };
  return { home, env };
}

function xdotool(...args) {
  return new Promise((resolve) => {
    execFile("xdotool", args, (error, stdout) => resolve(error ? [] : stdout.trim().split(/\s+/).filter(Boolean)));
  });
}

const visibleWindows = (pid) =>
  pid === undefined ? xdotool("search", "--onlyvisible", "--name", title) : xdotool("search", "--onlyvisible", "--pid", String(pid), "--name", title);

function windowGeometry(id) {
  const text = execFileSync("xdotool", ["getwindowgeometry", id]).toString();
  return text.match(/Geometry: (\d+x\d+)/)[1];
}

function sizeHints(id) {
  const text = execFileSync("xprop", ["-id", id, "WM_NORMAL_HINTS"]).toString();
  return {
    minimum: text.match(/minimum size: (\d+) by (\d+)/)?.slice(1).join("x"),
    maximum: text.match(/maximum size: (\d+) by (\d+)/)?.slice(1).join("x"),
  };
}

// Starts a program directly and collects what it writes; exited settles with {code, signal}.
function run(binary, args, env) {
  const child = spawn(binary, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const output = { stdout: "", stderr: "" };
  child.stdout.on("data", (chunk) => (output.stdout += chunk));
  child.stderr.on("data", (chunk) => (output.stderr += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return { child, output, exited };
}

// The visible window of a program that run started; one that ends or shows none in time fails
// with the program's output.
async function programWindow(started) {
  const ended = started.exited.then((status) => Promise.reject(new Error(`the program ended (${JSON.stringify(status)}) with no window`)));
  const shown = waitFor("the program's window", async () => {
    const ids = await visibleWindows(started.child.pid);
    return ids.length ? ids : null;
  });
  try {
    const [id] = await Promise.race([shown, ended]);
    return id;
  } catch (error) {
    throw new Error(`${error.message}; the program said: ${started.output.stderr}`);
  }
}

// Watches the display, from before the program starts, for its window's map and each frame that
// the window shows after it; settles with the watcher's report once the window has shown one
// picture for half a second.
async function watchFirstFrames() {
  const child = spawn(firstFramesTool, ["Orlin Video Converter", "60"], { stdio: ["ignore", "pipe", "inherit"] });
  let said = "";
  child.stdout.on("data", (chunk) => (said += chunk));
  const report = new Promise((resolve) =>
    child.on("exit", () => {
      const [, mapped, painted, blankFrames, frames] = said.match(/mapped (\d+) painted (\d+) blank_frames (\d+) frames (\d+)/) ?? [];
      resolve({ mapped: Number(mapped), painted: Number(painted), blankFrames: Number(blankFrames), frames: Number(frames), said });
    }),
  );
  await waitFor("the frame watcher", () => said.includes("watching\n"));
  return { report, stop: () => child.kill() };
}

// The files under the folder whose bytes hold the text, but for those named in `except`.
function filesHolding(folder, text, except = []) {
  return readdirSync(folder, { recursive: true })
    .map((name) => join(folder, name))
    .filter((path) => !except.includes(path) && statSync(path, { throwIfNoEntry: false })?.isFile())
    .filter((path) => readFileSync(path).includes(text));
}

// The folders of the program's runs in the user's runtime folder.
const runFolders = (env) => {
  const parent = join(env.XDG_RUNTIME_DIR, "com.orlin.videoconverter");
  return existsSync(parent) ? readdirSync(parent).filter((name) => name.startsWith("run-")).map((name) => join(parent, name)) : [];
};

// Posts one bridge message from the page and settles with {value} or {error}.
function postFromPage(session, message) {
  return session.executeAsync(
    `const [message, done] = arguments;
     window.webkit.messageHandlers.orlin.postMessage(message).then(
       (value) => done({ value }),
       (error) => done({ error: error instanceof Error ? error.message : String(error) }));`,
    [message],
  );
}

async function withinBound(promise, ms, what) {
  let timer;
  const bound = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, bound]);
  } finally {
    clearTimeout(timer);
  }
}

test("the tests build the preview's addresses as the page and the shell do", () => {
  const cases = JSON.parse(readFileSync(new URL("../support/local-file-addresses.json", import.meta.url)));
  for (const [path, address] of cases) {
    assert.equal(localFileAddress(path), address, path);
  }
});

describe("the program", () => {
  test("makes its data folder, shows its window with the page on it from the first frame, and closing it exits 0", async () => {
    const { home, env } = temporaryHome();
    const frames = await watchFirstFrames();
    const started = run(program, ["--ignored-argument"], env);
    try {
      const id = await programWindow(started);
      // A frame of one colour is the window without its page: the bare window, or the X
      // server's background before the first frame.
      const seen = await withinBound(frames.report, 60000, "the window's first frames");
      assert.ok(seen.mapped > 0 && seen.painted >= seen.mapped, seen.said);
      assert.equal(seen.blankFrames, 0, `blank frames after the map: ${seen.said}`);
      assert.equal(windowGeometry(id), "800x600");
      assert.deepEqual(sizeHints(id), { minimum: "800x600", maximum: "800x600" });
      assert.ok(statSync(join(home, "data", "com.orlin.videoconverter")).isDirectory());
      // The window's icon, which xprop draws from its 32 × 32 pixels.
      const icon = execFileSync("xprop", ["-id", id, "_NET_WM_ICON"]).toString();
      assert.match(icon, /^_NET_WM_ICON\(CARDINAL\) = \s*Icon \(32 x 32\):/);
      assert.equal((icon.match(/Icon \(/g) ?? []).length, 1);
      execFileSync(closeWindowTool, [id]);
      assert.deepEqual(await withinBound(started.exited, 20000, "the program's exit"), { code: 0, signal: null });
    } finally {
      frames.stop();
      started.child.kill();
    }
  });

  test("closing the window while the picked video's watch is pending exits 0, and leaves no file that names the picked one", async () => {
    const { home, env } = temporaryHome();
    const name = "picked-b7e1 clip";
    const picked = join(home, `${name}.mp4`);
    writeFileSync(picked, "a file to watch");
    const answers = join(home, "answers.json");
    writeFileSync(answers, JSON.stringify({ open: picked, save: null }));
    const started = run(automationProgram, [`--dialog-answers=${answers}`], env);
    try {
      const id = await programWindow(started);
      // GTK and WebKit may watch files of their own; the watch is the inotify instance that the
      // pick adds.
      const inotifyCount = () =>
        readdirSync(`/proc/${started.child.pid}/fd`).filter((fd) => {
          try {
            return readlinkSync(`/proc/${started.child.pid}/fd/${fd}`).includes("inotify");
          } catch {
            return false;
          }
        }).length;
      const before = inotifyCount();
      const watching = () => inotifyCount() > before;
      // The empty view's one button, in the middle of the window; clicked again if a loaded
      // machine missed the click.
      for (let attempt = 1; attempt <= 3 && !watching(); attempt += 1) {
        execFileSync("xdotool", ["mousemove", "--window", id, "400", "300", "click", "1"]);
        await waitFor("the watch of the picked file", watching, { timeoutMs: 5000 }).catch(() => null);
      }
      assert.equal(watching(), true, "the picked file is watched");
      // The rule list that admits the file names it, in a folder of the run's own.
      const [runFolder, ...others] = runFolders(env);
      assert.deepEqual(others, []);
      assert.notDeepEqual(filesHolding(runFolder, name.split(" ")[0]), []);
      execFileSync(closeWindowTool, [id]);
      assert.deepEqual(await withinBound(started.exited, 20000, "the program's exit"), { code: 0, signal: null });
      assert.deepEqual(runFolders(env), []);
      assert.deepEqual(filesHolding(home, name.split(" ")[0], [answers]), []);
    } finally {
      started.child.kill();
    }
  });

  test("start-up failures write the error text, exit non-zero and show no window", async () => {
    const { home, env } = temporaryHome();
    writeFileSync(join(home, "not-a-folder"), "");
    const { DISPLAY, WAYLAND_DISPLAY, ...noDisplay } = env;
    const runtime = join(home, "bad-runtime");
    mkdirSync(runtime);
    writeFileSync(join(runtime, "com.orlin.videoconverter"), "");
    const cases = [
      [{ ...env, XDG_DATA_HOME: join(home, "not-a-folder", "data") }, /^Error running the application: cannot create the data folder .*not-a-folder.*\n$/],
      [
        { ...env, XDG_RUNTIME_DIR: runtime },
        /^Error running the application: cannot make the folder of the preview's file rules: mkdir \S*bad-runtime\/com\.orlin\.videoconverter: Not a directory$/m,
      ],
      [noDisplay, /^Error running the application: cannot open the display\n$/m],
    ];
    for (const [caseEnv, expected] of cases) {
      const started = run(program, [], caseEnv);
      const { code } = await withinBound(started.exited, 20000, "the failed start");
      assert.notEqual(code, 0);
      assert.match(started.output.stderr, expected);
      assert.deepEqual(await visibleWindows(started.child.pid), []);
    }
    assert.equal(existsSync(join(home, "not-a-folder", "data")), false);
    void DISPLAY;
    void WAYLAND_DISPLAY;
  });
});

describe("the shell with its test page", () => {
  let webDriver;
  let session;
  let otherOrigin;
  let otherOriginRequests = 0;
  const { home, env } = temporaryHome();
  const answers = join(home, "dialog-answers.json");
  // Names that the address must encode: a blank, "#", "%", "?" and letters beyond ASCII.
  const video = join(home, "a clip #1 100% é?.mp4");
  const otherVideo = join(home, "other clip.mp4");
  const image = join(home, "picture.png");
  const fileAddress = localFileAddress;
  const tryLoad = (kind, address) => tryLoadIn(session, kind, address);

  before(async () => {
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=3",
      "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p",
      "-c:a", "aac", "-shortest", "-movflags", "+faststart", video]);
    copyFileSync(video, otherVideo);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "color=red:size=8x8", "-frames:v", "1", image]);
    writeFileSync(answers, JSON.stringify({ open: null, save: null }));
    otherOrigin = createServer((request, response) => {
      otherOriginRequests += 1;
      response.writeHead(200, { "content-type": "text/javascript" });
      response.end("window.otherOriginScriptRan = true;");
    });
    await new Promise((resolve) => otherOrigin.listen(0, "127.0.0.1", resolve));
    webDriver = await startDriver({ driver, env });
    session = await openSession(webDriver.url, {
      "webkitgtk:browserOptions": { binary: testApp, args: ["--automation", `--dialog-answers=${answers}`] },
    });
    await waitFor("the test page's checks", () => session.execute("return window.checkResults?.done === true"));
  });

  after(async () => {
    await session?.close().catch(() => null);
    await webDriver?.stop();
    webDriver?.releaseOutput();
    otherOrigin?.close();
  });

  test("the window stays hidden until the page asks, then shows at 800×600, not resizable", async () => {
    assert.equal(await session.url(), "orlin://app/");
    assert.deepEqual(await visibleWindows(), []);
    assert.deepEqual(await postFromPage(session, { type: "showWindow" }), { value: null });
    const [id] = await waitFor("the window to show", async () => {
      const ids = await visibleWindows();
      return ids.length ? ids : null;
    });
    assert.equal(windowGeometry(id), "800x600");
    assert.deepEqual(sizeHints(id), { minimum: "800x600", maximum: "800x600" });
  });

  test("the policy admits a runtime style element and refuses other scripts", async () => {
    const results = await session.execute("return window.checkResults");
    assert.equal(results.startScriptRan, true, "the hashed inline start script runs");
    assert.equal(results.styleApplied, true, "a style element made at run time takes effect");
    assert.equal(results.inlineScriptRan, false, "an inline script without its hash does not run");
    const address = `http://127.0.0.1:${otherOrigin.address().port}/other.js`;
    const loaded = await session.executeAsync(
      "const [address, done] = arguments; window.loadOtherOriginScript(address).then(done);", [address]);
    assert.deepEqual(loaded, { outcome: "error", ran: false });
    assert.equal(otherOriginRequests, 0);
  });

  test("commands reach the command handler and their replies and errors reach the page", async () => {
    const cases = [
      [{ type: "command", name: "output_name", args: { path: "/videos/holiday.mp4" } }, { value: "holiday" }],
      [{ type: "command", name: "nope", args: {} }, { error: "command nope not found" }],
      [{ type: "command", name: "output_name", args: {} }, { error: /`path`/ }],
      [{ type: "command", name: "output_name", args: ["x"] }, { error: /not an object/ }],
      [{ type: "reload" }, { error: /invalid shell request/ }],
    ];
    for (const [message, expected] of cases) {
      const answer = await postFromPage(session, message);
      if (expected.error instanceof RegExp) {
        assert.match(answer.error ?? "", expected.error, JSON.stringify(message));
      } else {
        assert.deepEqual(answer, expected, JSON.stringify(message));
      }
    }
  });

  test("an event reaches a page that listens for it, not one that does not", async () => {
    const listen = (event, windowLabel, id) => postFromPage(session, { type: "listen", event, windowLabel, id });
    assert.deepEqual(await listen("ping", null, 101), { value: null });
    assert.deepEqual(await listen("pong", "settings", 102), { value: null });
    assert.deepEqual(await listen("pang", "main", 103), { value: null });
    const emit = (event, payload) => postFromPage(session, { type: "command", name: "test_emit", args: { event, payload } });
    for (const event of ["ping", "pong", "deaf", "pang"]) {
      assert.deepEqual(await emit(event, { modify: { kind: "any" } }), { value: null }, event);
    }
    assert.match((await emit("not valid", 1)).error, /not a valid event name/);
    const received = await waitFor("the events", async () => {
      const events = await session.execute("return window.checkResults.received");
      return events.length >= 2 ? events : null;
    });
    assert.deepEqual(received, [
      { event: "ping", windowLabel: "main", payload: { modify: { kind: "any" } } },
      { event: "pang", windowLabel: "main", payload: { modify: { kind: "any" } } },
    ]);
    assert.deepEqual(await postFromPage(session, { type: "unlisten", id: 101 }), { value: null });
    await emit("ping", 2);
    await emit("pang", 3);
    await waitFor("the last event", async () => (await session.execute("return window.checkResults.received")).length === 3);
    assert.equal((await session.execute("return window.checkResults.received"))[2].event, "pang");
  });

  test("a picked video with an odd name plays and seeks from its file address; files not picked are refused", async () => {
    writeFileSync(answers, JSON.stringify({ open: video, save: null }));
    const picked = await postFromPage(session, { type: "openFileDialog", filters: [{ name: "Videos", extensions: ["mp4"] }], multiple: false, directory: false });
    assert.deepEqual(picked, { value: video });
    const played = await session.executeAsync(
      `const [address, done] = arguments;
       const player = document.createElement("video");
       player.muted = true;
       player.addEventListener("error", () => done({ error: player.error?.code }));
       // A player that stands still says where, rather than the script timing out unexplained.
       const state = (stage) => ({ stage, time: player.currentTime, paused: player.paused,
         seeking: player.seeking, readyState: player.readyState, networkState: player.networkState,
         buffered: [...Array(player.buffered.length).keys()].map((i) => [player.buffered.start(i), player.buffered.end(i)]) });
       let stage = "loading";
       setTimeout(() => done({ stalled: state(stage) }), 25000);
       player.addEventListener("loadedmetadata", async () => {
         stage = "playing";
         try { await player.play(); } catch (error) { done({ error: String(error) }); return; }
         stage = "seeking";
         player.addEventListener("seeked", () => done({ duration: player.duration, time: player.currentTime }), { once: true });
         player.currentTime = 2;
       }, { once: true });
       player.src = address;
       document.body.append(player);`,
      [fileAddress(video)],
    );
    assert.ok(Math.abs(played.duration - 3) < 0.2, JSON.stringify(played));
    assert.ok(Math.abs(played.time - 2) < 0.2, JSON.stringify(played));
    assert.equal(await session.execute("return window.__ORLIN_SHELL__.localFileBase"), "file://");

    // Each is a real file that would load if it were let through; the picked image below shows it.
    const refused = [
      ["video", fileAddress(otherVideo)],
      ["video", fileAddress(video) + ".mp4"],
      ["video", fileAddress(video).replace(/[^/]+$/, "x/../other%20clip.mp4")],
      ["video", fileAddress(otherVideo) + "?"],
      ["video", fileAddress(otherVideo) + "#t=1"],
      ["img", fileAddress(image)],
      ["img", fileAddress(image) + "?a"],
    ];
    for (const [kind, address] of refused) {
      assert.equal(await tryLoad(kind, address), "error", `${kind} ${address}`);
    }
    writeFileSync(answers, JSON.stringify({ open: image, save: null }));
    await postFromPage(session, { type: "openFileDialog", filters: [], multiple: false, directory: false });
    assert.equal(await tryLoad("img", fileAddress(image)), "loaded");
    assert.equal(await tryLoad("video", fileAddress(otherVideo)), "error");
  });

  test("a file dropped on the window is let through from then on and the page stays", async () => {
    const dropped = join(home, "dropped clip.mp4");
    copyFileSync(video, dropped);
    const address = fileAddress(dropped);
    assert.equal(await tryLoad("video", address), "error");
    const source = spawn(dragSource, [dropped], { stdio: ["ignore", "pipe", "ignore"] });
    try {
      let said = "";
      source.stdout.on("data", (chunk) => (said += chunk));
      await waitFor("the drag source", () => said.includes("ready"));
      // From the source window at 900,100 to the middle of the program's window, in steps, as a
      // hand would drag; GTK starts a drag only after the pointer has moved with the button down.
      const pointer = (...args) => execFileSync("xdotool", args.map(String));
      const pause = () => new Promise((resolve) => setTimeout(resolve, 30));
      const admitted = async () => (await tryLoad("video", address)) === "loaded";
      // A gesture that a loaded machine misses is made again, a few times at most.
      for (let attempt = 1; attempt <= 3 && !(await admitted()); attempt += 1) {
        pointer("mousemove", 1000, 200);
        await pause();
        pointer("mousedown", 1);
        for (let step = 0; step <= 20; step += 1) {
          pointer("mousemove", 1000 - step * 30, 200 + step * 5);
          await pause();
        }
        pointer("mouseup", 1);
        await waitFor("the dropped file to be let through", admitted, { timeoutMs: 5000 }).catch(() => null);
      }
      assert.equal(await admitted(), true);
    } finally {
      source.kill();
    }
    assert.equal(await session.url(), "orlin://app/");
    assert.equal(await session.execute("return window.checkResults.done"), true);
  });

  test("a list that cannot be compiled is said on standard error, and the file picked again once it can plays", async () => {
    const picked = join(home, "picked while the store was gone.mp4");
    copyFileSync(video, picked);
    const [runFolder] = runFolders(env);
    const pick = () => postFromPage(session, { type: "openFileDialog", filters: [], multiple: false, directory: false });
    writeFileSync(answers, JSON.stringify({ open: picked, save: null }));
    // The store's folder replaced by a file, as a full disk or another program might leave it.
    renameSync(runFolder, `${runFolder}.away`);
    writeFileSync(runFolder, "");
    try {
      assert.deepEqual(await pick(), { value: picked });
      assert.equal(await tryLoad("video", fileAddress(picked)), "error");
      await waitFor("the line on standard error", () => webDriver.output().includes("cannot compile the preview's file rules: "));
    } finally {
      rmSync(runFolder);
      renameSync(`${runFolder}.away`, runFolder);
    }
    assert.deepEqual(await pick(), { value: picked });
    assert.equal(await tryLoad("video", fileAddress(picked)), "loaded");
  });

  test("a cancelled dialog answers null, and the save dialog answers its path", async () => {
    writeFileSync(answers, JSON.stringify({ open: null, save: join(home, "out.pxf") }));
    assert.deepEqual(await postFromPage(session, { type: "openFileDialog", filters: [], multiple: false, directory: false }), { value: null });
    assert.deepEqual(await postFromPage(session, { type: "saveFileDialog", defaultPath: "clip", filters: [] }), { value: join(home, "out.pxf") });
  });
});

test("closing the window while a call is still pending ends the process with status 0", async () => {
  const { env } = temporaryHome();
  const started = run(testApp, ["--show-at-start"], env);
  try {
    await waitFor("the pending call", () => started.output.stdout.includes("holding")).catch((error) => {
      throw new Error(`${error.message}; the program said: ${started.output.stderr}`);
    });
    const id = await programWindow(started);
    execFileSync(closeWindowTool, [id]);
    assert.deepEqual(await withinBound(started.exited, 20000, "the exit"), { code: 0, signal: null });
  } finally {
    started.child.kill();
  }
});

test("a page loaded again after its process ended still reads the picked file and no other", async () => {
  const { home, env } = temporaryHome();
  const picked = join(home, "picked clip.mp4");
  const other = join(home, "other clip.mp4");
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", picked]);
  copyFileSync(picked, other);
  const answers = join(home, "answers.json");
  writeFileSync(answers, JSON.stringify({ open: picked, save: null }));
  const started = run(testApp, ["--show-at-start", `--dialog-answers=${answers}`], {
    ...env,
    ORLIN_TEST_PROBE_PICKED: picked,
    ORLIN_TEST_PROBE_OTHER: other,
  });
  const said = (line) =>
    waitFor(line, () => started.output.stdout.includes(line)).catch((error) => {
      throw new Error(`${error.message}; the program said: ${started.output.stdout} ${started.output.stderr}`);
    });
  try {
    await said("probe 1: loaded error");
    const pages = childrenOf(started.child.pid).filter((pid) => readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("WebKitWebProcess"));
    assert.equal(pages.length, 1);
    process.kill(pages[0], "SIGKILL");
    await said("probe 2: loaded error");
  } finally {
    started.child.kill();
  }
});

test("a picked file that names another file shows nothing of it, while a plain picked video beside it plays", async () => {
  const { home, env } = temporaryHome();
  const picked = join(home, "picked");
  const other = join(home, "other");
  mkdirSync(picked);
  mkdirSync(other);
  const ffmpeg = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", ...args]);
  // What is never picked: magenta frames at 176×144, a red picture at 48×40, and the fragments of
  // a Smooth Streaming stream of magenta frames.
  const secretVideo = join(other, "secret.mp4");
  const secretImage = join(other, "secret.png");
  ffmpeg("-i", "color=magenta:size=176x144:rate=10:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", secretVideo);
  ffmpeg("-i", "color=red:size=48x40", "-frames:v", "1", secretImage);
  ffmpeg("-i", "color=magenta:size=176x144:rate=10:duration=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "10", "-f", "smoothstreaming", join(other, "stream"));
  const plain = join(picked, "plain.mp4");
  ffmpeg("-i", "color=blue:size=160x120:rate=10:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", plain);

  // A reference movie: a movie box whose reference atom names another file by its address.
  const box = (type, ...content) => {
    const body = Buffer.concat(content);
    const size = Buffer.alloc(4);
    size.writeUInt32BE(8 + body.length);
    return Buffer.concat([size, Buffer.from(type, "latin1"), body]);
  };
  const referenceMovie = (address) => {
    const name = Buffer.from(address + "\0");
    const size = Buffer.alloc(4);
    size.writeUInt32BE(name.length);
    const rdrf = box("rdrf", Buffer.alloc(4), Buffer.from("url "), size, name);
    return Buffer.concat([box("ftyp", Buffer.from("qt  \0\0\0\0qt  ", "latin1")), box("moov", box("rmra", box("rmda", rdrf)))]);
  };
  const [level] = readdirSync(join(other, "stream")).filter((name) => name.startsWith("QualityLevels"));
  const [fragment] = readdirSync(join(other, "stream", level));
  const manifest = readFileSync(join(other, "stream", "Manifest"), "utf8")
    .replace('Url="', 'Url="../other/stream/')
    .replace('<c n="0"', `<c t="${fragment.match(/=(\d+)\)$/)[1]}"`);
  const namingOthers = [
    ["relative.mp4", referenceMovie("../other/secret.mp4")],
    ["absolute.mov", referenceMovie("file://" + secretVideo)],
    ["picture.mp4", referenceMovie("file://" + secretImage)],
    // The player takes the fragments from beside a file named so.
    ["Manifest.mp4", Buffer.from(manifest)],
  ];
  for (const [name, bytes] of namingOthers) {
    writeFileSync(join(picked, name), bytes);
  }

  const answers = join(home, "answers.json");
  writeFileSync(answers, JSON.stringify({ open: null, save: null }));
  const webDriver = await startDriver({ driver, env });
  let session;
  try {
    session = await openSession(webDriver.url, {
      "webkitgtk:browserOptions": { binary: testApp, args: ["--automation", `--dialog-answers=${answers}`] },
    });
    await waitFor("the test page's checks", () => session.execute("return window.checkResults?.done === true"));
    const pick = (path) => {
      writeFileSync(answers, JSON.stringify({ open: path, save: null }));
      return postFromPage(session, { type: "openFileDialog", filters: [], multiple: false, directory: false });
    };
    // What the page sees of the picked file's address: an error, or the video's size and the
    // colour of its middle once it has played a little.
    const shown = (path) =>
      session.executeAsync(
        `const [address, done] = arguments;
         const player = document.createElement("video");
         player.muted = true;
         const seen = (outcome) => {
           const canvas = document.createElement("canvas");
           canvas.width = canvas.height = 8;
           const context = canvas.getContext("2d");
           context.drawImage(player, 0, 0, 8, 8);
           done({ outcome, size: player.videoWidth + "x" + player.videoHeight, colour: [...context.getImageData(4, 4, 1, 1).data.slice(0, 3)] });
           player.remove();
         };
         player.addEventListener("error", () => done({ outcome: "error" }));
         player.addEventListener("loadeddata", () => {
           player.play().catch(() => {});
           setTimeout(() => seen("shown"), 500);
         }, { once: true });
         setTimeout(() => done({ outcome: "neither" }), 20000);
         player.src = address;
         document.body.append(player);`,
        [localFileAddress(path)],
      );
    const isBlue = ({ colour: [red, green, blue] }) => red < 60 && green < 60 && blue > 200;

    for (const [name] of namingOthers) {
      const path = join(picked, name);
      // The pick goes on: the page hears the path.
      assert.deepEqual(await pick(path), { value: path }, name);
      assert.deepEqual(await shown(path), { outcome: "error" }, name);
    }
    assert.deepEqual(await pick(plain), { value: plain });
    const played = await shown(plain);
    assert.equal(played.size, "160x120", JSON.stringify(played));
    assert.ok(isBlue(played), JSON.stringify(played));

    // A file that was plain when it was picked and names another when it is picked again.
    const later = join(picked, "later.mp4");
    copyFileSync(plain, later);
    await pick(later);
    assert.ok(isBlue(await shown(later)));
    writeFileSync(later, referenceMovie("../other/secret.mp4"));
    assert.deepEqual(await pick(later), { value: later });
    assert.deepEqual(await shown(later), { outcome: "error" });
  } finally {
    await session?.close().catch(() => null);
    await webDriver.stop();
    webDriver.releaseOutput();
  }
});

test("closing the window while watches of changing files come and go ends the process with status 0, every time", async () => {
  const { home, env } = temporaryHome();
  const folder = join(home, "watched");
  mkdirSync(folder);
  for (let i = 0; i < 100; i += 1) {
    writeFileSync(join(folder, `clip ${i}.mp4`), "");
  }
  // Every file changes again and again, so that each watch the page makes ends soon after.
  const writer = spawn("sh", ["-c", 'while :; do for f in "$0"/*; do echo x >> "$f"; done; done', folder], { stdio: "ignore" });
  try {
    for (let round = 1; round <= 10; round += 1) {
      const started = run(testApp, ["--show-at-start"], { ...env, ORLIN_TEST_WATCH_FOLDER: folder });
      try {
        await waitFor("the watches", () => started.output.stdout.includes("holding")).catch((error) => {
          throw new Error(`${error.message}; the program said: ${started.output.stderr}`);
        });
        const id = await programWindow(started);
        execFileSync(closeWindowTool, [id]);
        const status = await withinBound(started.exited, 20000, "the exit");
        assert.deepEqual(status, { code: 0, signal: null }, `round ${round}; the program said: ${started.output.stderr}`);
      } finally {
        started.child.kill();
      }
    }
  } finally {
    writer.kill();
  }
});
