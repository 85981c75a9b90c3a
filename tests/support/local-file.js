// The preview's address of a picked file and a way to see whether the web view loads it. Plain
// script, free of Node: the shell suite's test page imports it too.

// The base ("file://" in the shell) and the path with each component as encodeURIComponent writes
// it, as the page builds it.
export function localFileAddress(path, base = "file://") {
  return base + path.split("/").map(encodeURIComponent).join("/");
}

// In the page: loads the address into a new element of the kind, "video" or "img", and settles
// with "loaded", "error" or, when neither comes within 15 s, "neither".
export function tryLoad(kind, address) {
  return new Promise((resolve) => {
    const element = document.createElement(kind);
    element.muted = true;
    element.addEventListener(kind === "video" ? "loadedmetadata" : "load", () => resolve("loaded"));
    element.addEventListener("error", () => resolve("error"));
    setTimeout(() => resolve("neither"), 15000);
    element.src = address;
    document.body.append(element);
  });
}

// tryLoad through a WebDriver session.
export function tryLoadIn(session, kind, address) {
  return session.executeAsync(`const done = arguments[arguments.length - 1]; (${tryLoad})(arguments[0], arguments[1]).then(done);`, [kind, address]);
}
