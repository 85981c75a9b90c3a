// Ending a child process that a test started, with a bound before the hard stop.

function ended(child) {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      done();
    } else {
      child.once("exit", () => done());
    }
  });
}

// Stops child and waits for it. Its pipes are closed after it: processes that it started may
// inherit them and hold them open long after it has ended, which would keep the test running.
export async function stop(child) {
  if (!child) {
    return;
  }
  if (child.exitCode === null && child.signalCode === null) {
    child.kill("SIGTERM");
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    await ended(child);
    clearTimeout(timer);
  }
  for (const stream of [child.stdout, child.stderr]) {
    stream?.destroy();
  }
}
