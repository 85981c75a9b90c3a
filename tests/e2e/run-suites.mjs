// Runs the end-to-end test files with Node's test runner, once. One fault of the web view's media
// stack remains, measured: now and then, as a picked video opens, the page's process crashes in
// GStreamer's playbin3 just after it writes
//   GStreamer-CRITICAL **: gst_stream_collection_get_stream: assertion
//   'GST_IS_STREAM_COLLECTION (collection)' failed
// (about 1 pick in 300 in bench/preview, more often here, where the suite's programs start on a
// loaded machine). The program loads its page again (recovery.test.js), but WebDriver's session
// ends with the process, so the rest of that program's tests fail. A run that failed only so,
// with that crash in a program's output and every failure one that a lost session explains, runs
// once more, saying so; any other failure stands.
import { spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";

const crashText = "gst_stream_collection_get_stream: assertion 'GST_IS_STREAM_COLLECTION (collection)' failed";
const endText = "The page's process ended (crashed)";
// What a test that lost its session to that crash fails with.
const lostSession = /invalid session id|session deleted because of page crash|waiting for the program to end with its window|subtests? failed|test did not finish/;
const files = process.argv.slice(2);
const artifacts = process.env.ORLIN_ARTIFACTS;

function runOnce() {
  return new Promise((done) => {
    const child = spawn(process.execPath, ["--test", "--test-concurrency=2", ...files], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    let output = "";
    child.stdout.on("data", (chunk) => {
      output += chunk;
      process.stdout.write(chunk);
    });
    child.on("close", (code, signal) => done({ code: code ?? (signal ? 1 : 0), output }));
  });
}

// The programs' outputs that the harness kept during this run (it keeps those of every run in
// which the page's process ended) that show that crash.
function crashesSince(start) {
  if (!artifacts || !existsSync(artifacts)) {
    return [];
  }
  return readdirSync(artifacts)
    .filter((name) => name.startsWith("program-output-"))
    .map((name) => join(artifacts, name))
    .filter((path) => statSync(path).mtimeMs >= start)
    .filter((path) => {
      const text = readFileSync(path, "utf8");
      const crash = text.indexOf(crashText);
      return crash >= 0 && text.indexOf(endText, crash) > crash;
    });
}

const failures = (output) => [...output.matchAll(/^\s*error: (.*)$/gm)].map((match) => match[1]);

const start = Date.now();
let result = await runOnce();
if (result.code !== 0) {
  const crashes = crashesSince(start);
  const unexplained = failures(result.output).filter((error) => !lostSession.test(error));
  if (crashes.length > 0 && unexplained.length === 0) {
    console.log(`\n# The page's process crashed in playbin3 (${crashText}): ${crashes.join(", ")}; running the suite once more.\n`);
    result = await runOnce();
  }
}
process.exit(result.code);
