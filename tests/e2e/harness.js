// What every end-to-end test stands on: an X server of its own, WebKitWebDriver on a free
// loopback port, and the program's test build started by the driver with automation on and,
// when asked, its open and save dialogs answered from a file that the test writes.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join, resolve } from "node:path";
import { after, before } from "node:test";
import { childrenOf, stop } from "../support/process.js";
import { waitFor } from "../support/wait.js";
import { openSession, startDriver } from "../support/webdriver.js";
import { visibleWindows } from "./xdialog.js";

export { childrenOf };

export { waitFor };

export const appPath = process.env.ORLIN_AUTOMATION_APP;
export const title = "Orlin Video Converter";
// Why the suites skip, when there is no test build to drive.
export const skip = appPath ? false : "no test build of the program (ORLIN_AUTOMATION_APP)";
// Under the build folder, where ctest puts them too: test outputs stay out of the source tree.
export const artifactsDir = resolve(
  process.env.ORLIN_ARTIFACTS ?? join(import.meta.dirname, "..", "..", "build", "default", "tests", "e2e", "artifacts"),
);

// An Xvfb of our own, so tests never share keyboard focus or a screen. -displayfd makes the
// server pick a free display number and write it to us once it accepts clients; -noreset keeps
// it from resetting when its last client leaves, between one program run and the next.
export async function startDisplay() {
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const display = await new Promise((done, fail) => {
    let text = "";
    child.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) {
        done(`:${text.trim()}`);
      }
    });
    child.once("exit", (code) => fail(new Error(`Xvfb ended with ${code}: ${stderr}`)));
  });
  return { display, stop: () => stop(child) };
}


// The inode numbers that a process's inotify descriptors watch, from /proc/PID/fdinfo.
export function inotifyWatches(pid) {
  const inodes = [];
  for (const fd of readdirSync(`/proc/${pid}/fdinfo`)) {
    try {
      const text = readFileSync(`/proc/${pid}/fdinfo/${fd}`, "utf8");
      for (const match of text.matchAll(/^inotify wd:\S+ ino:([0-9a-f]+)/gm)) {
        inodes.push(BigInt(`0x${match[1]}`));
      }
    } catch {
      // The descriptor was closed meanwhile.
    }
  }
  return inodes;
}

// Starts the program under a display of its own and opens a WebDriver session on it.
// dialogAnswers: true to answer the dialogs from a file (set with app.answerDialogs), false for
// the real GTK dialogs. dark: the dark colour scheme of the GTK theme. onDisplay: called with
// the display's name before the program starts. waitShown: return only once the window is
// shown, as a user cannot click into a hidden one. env: more environment for the program.
export async function startApp({ dialogAnswers = true, dark = false, onDisplay, waitShown = true, env: more = {} } = {}) {
  if (!appPath) {
    throw new Error("ORLIN_AUTOMATION_APP names no program");
  }
  const work = mkdtempSync(join(tmpdir(), "orlin-e2e-"));
  const home = join(work, "home");
  mkdirSync(home);
  const x = await startDisplay();
  const env = {
    ...process.env,
    DISPLAY: x.display,
    // A home of its own keeps the web view's data folder and GTK's recent files out of the
    // user's, and lets each run start as on a fresh machine.
    HOME: home,
    XDG_DATA_HOME: join(home, ".local", "share"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    XDG_RUNTIME_DIR: work,
    // Without a portal the native dialogs are GTK's own, which xdotool can operate.
    GTK_USE_PORTAL: "0",
    GTK_THEME: dark ? "Adwaita:dark" : "Adwaita",
    NO_AT_BRIDGE: "1",
    // Nothing of the run should outlive it in its home.
    MESA_SHADER_CACHE_DISABLE: "true",
    ...more,
  };
  delete env.WAYLAND_DISPLAY;
  const answersPath = join(work, "dialog-answers.json");
  const args = ["--automation"];
  if (dialogAnswers) {
    writeFileSync(answersPath, JSON.stringify({ open: null, save: null }));
    args.push(`--dialog-answers=${answersPath}`);
  }
  let driver;
  let session;
  try {
    onDisplay?.(x.display);
    driver = await startDriver({ env });
    session = await openSession(driver.url, { "webkitgtk:browserOptions": { binary: appPath, args } });
    await session.setTimeouts({ script: 30_000 });
    if (waitShown) {
      await waitFor("the window to be shown", async () => (await visibleWindows(x.display, `^${title}$`)).length > 0, {
        timeoutMs: 30_000,
        intervalMs: 100,
      });
    }
  } catch (error) {
    // A program that started but never took its session would outlive the driver.
    for (const pid of driver ? childrenOf(driver.child.pid) : []) {
      process.kill(pid, "SIGKILL");
    }
    await driver?.stop();
    await x.stop();
    rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    throw new Error(`${error.message}\n${driver?.output() ?? ""}`);
  }
  // The program's own process: the one that the driver started.
  const pid = childrenOf(driver.child.pid)[0];
  return {
    session,
    display: x.display,
    env,
    work,
    driverOutput: () => driver.output(),
    pid: () => pid,
    answerDialogs(answers) {
      writeFileSync(answersPath, JSON.stringify({ open: null, save: null, ...answers }));
    },
    async close() {
      // When the page's process ended during the run, what the program and GStreamer said
      // about it, for the one who looks into the failure that follows.
      if (/The page's process ended|GStreamer-CRITICAL/.test(driver.output())) {
        const path = saveArtifact(`program-output-${basename(work)}.txt`, driver.output());
        console.log(`# the page's process ended or GStreamer complained; the program's output is in ${path}`);
      }
      try {
        await session.close();
      } catch {
        // The program may already have ended; the driver and the display still go.
      }
      await driver.stop();
      // Closing the session closes the window, which ends the program; its files go only once
      // it has. One that stays is a fault, and is stopped so that it does not outlive the test.
      try {
        await waitFor("the program to end with its window", () => !existsSync(`/proc/${pid}`), { timeoutMs: 10_000 });
      } catch (error) {
        process.kill(pid, "SIGKILL");
        throw error;
      } finally {
        await x.stop();
      }
      rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

// Starts the program before the tests of the calling suite and ends it after them. The suite
// gets a temporary folder, `dir`, for its files, which `prepare(dir)` makes first; what it
// returns joins the suite's record beside `dir` and `app`.
export function programForSuite(name, prepare, options = {}) {
  const suite = {};
  before(async () => {
    suite.dir = mkdtempSync(join(tmpdir(), `orlin-e2e-${name}-`));
    Object.assign(suite, prepare(suite.dir));
    suite.app = await startApp(options);
  });
  after(async () => {
    await suite.app?.close();
    if (suite.dir) {
      rmSync(suite.dir, { recursive: true, force: true });
    }
  });
  return suite;
}

// A screenshot of what the page shows now: two animation frames first, so that the picture is
// one painted after the last change, not an older one.
export async function screenshot(session) {
  await session.executeAsync(
    "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));",
  );
  return session.screenshot();
}

export function saveArtifact(name, bytes) {
  mkdirSync(artifactsDir, { recursive: true });
  const path = join(artifactsDir, name);
  writeFileSync(path, bytes);
  return path;
}
