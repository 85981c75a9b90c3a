// Runs the end-to-end test files with Node's test runner. WebKit's page process now and then
// dies while GStreamer opens a video (seen about once in 25 runs of this suite); WebDriver then
// ends its session ("page crash or hang") and the rest of that program's tests fail with it.
// The program itself recovers (see recovery.test.js), so a run that fails only with that crash
// runs once more, saying so; any other failure stands.
import { spawn } from "node:child_process";

const crashText = "session deleted because of page crash or hang";
const files = process.argv.slice(2);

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

let result = await runOnce();
if (result.code !== 0 && result.output.includes(crashText)) {
  console.log(`\n# The page's process crashed under WebDriver (${crashText}); running the suite once more.\n`);
  result = await runOnce();
}
process.exit(result.code);
