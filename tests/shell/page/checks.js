// The test page's checks of the page origin's security policy and of the bridge. It never asks
// for the window to be shown: the suite does, to see that the window waits for the page.
import { localFileAddress, tryLoad } from "/local-file.js";

const shell = window.__ORLIN_SHELL__;
const results = { startScriptRan: true, received: [] };
window.checkResults = results;
window.inlineScriptRan = false;
window.otherOriginScriptRan = false;

window.post = (message) => window.webkit.messageHandlers.orlin.postMessage(message);

shell.dispatchEvent = (pageEvent) => {
  results.received.push(pageEvent);
};

function addScript(element) {
  return new Promise((resolve) => {
    element.addEventListener("load", () => resolve("loaded"));
    element.addEventListener("error", () => resolve("error"));
    document.body.append(element);
    // An inline script that the policy refuses fires neither event.
    setTimeout(() => resolve("timeout"), 500);
  });
}

// A script from another origin (a server of the suite's): the policy admits only the page's own.
window.loadOtherOriginScript = async (address) => {
  const element = document.createElement("script");
  element.src = address;
  const outcome = await addScript(element);
  return { outcome, ran: window.otherOriginScriptRan };
};

export async function start() {
  // A style element made at run time takes effect: the policy names no source of styles, so it
  // restricts none.
  const style = document.createElement("style");
  document.head.append(style);
  style.sheet.insertRule("main { margin-left: 37px; }");
  results.styleApplied = getComputedStyle(document.querySelector("main")).marginLeft === "37px";

  const inline = document.createElement("script");
  inline.textContent = "window.inlineScriptRan = true;";
  await addScript(inline);
  results.inlineScriptRan = window.inlineScriptRan;
  results.done = true;
  // For the page loaded again after its process ended: at its first load it picks a file, and at
  // each load it says which of the picked file and another one it can load.
  const probe = await window.post({ type: "command", name: "test_probe", args: {} });
  if (probe) {
    if (probe.load === 1) {
      await window.post({ type: "openFileDialog", filters: [], multiple: false, directory: false });
    }
    const outcomes = [];
    for (const path of [probe.picked, probe.other]) {
      outcomes.push(await tryLoad("video", localFileAddress(path)));
    }
    await window.post({ type: "command", name: "test_say", args: { text: `probe ${probe.load}: ${outcomes.join(" ")}` } });
  }
  // Each file of the test's folder, if it names one, watched again each time its watch ends, so
  // that commands, watches and their tasks keep going until the window is closed.
  const files = await window.post({ type: "command", name: "test_files_to_watch", args: {} });
  const keepWatching = (path) =>
    window.post({ type: "command", name: "watch", args: { path } }).then(
      () => keepWatching(path),
      () => {},
    );
  files.forEach(keepWatching);
  // Stands for a watch that is still waiting when the window is closed.
  window.post({ type: "command", name: "test_hold", args: {} }).catch(() => {});
}
