// The one way the test suites wait: on a condition, with a bound.

// `check` returns a truthy value when the condition holds; a check that throws counts as not yet.
export async function waitFor(what, check, { timeoutMs = 30_000, intervalMs = 50 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) {
        return value;
      }
      last = value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${last?.message ?? last})`);
    }
    await new Promise((done) => setTimeout(done, intervalMs));
  }
}
