// The bridge module against a stand-in of the native side: the message handler and the object
// that the shell injects at document start.
import { readFileSync } from "node:fs";
import { beforeEach, describe, expect, test, vi } from "vitest";

let posted;
let answer;
let bridge;

beforeEach(async () => {
  posted = [];
  answer = () => Promise.resolve(null);
  globalThis.__ORLIN_SHELL__ = { localFileBase: "file://", windowLabel: "main" };
  globalThis.webkit = {
    messageHandlers: {
      orlin: {
        postMessage(message) {
          posted.push(structuredClone(message));
          return answer(message);
        },
      },
    },
  };
  vi.resetModules();
  bridge = await import("./shell.js");
});

describe("messages", () => {
  test("each operation posts its message and settles with the reply", async () => {
    const replies = { command: "clip", openFileDialog: "/a.mp4", saveFileDialog: "/b.pxf", showWindow: null };
    answer = (m) => Promise.resolve(replies[m.type]);
    const filters = [{ name: "Videos", extensions: ["mp4"] }];
    expect(await bridge.callCommand("output_name", { path: "/a.mp4" })).toBe("clip");
    expect(await bridge.openFileDialog({ filters, multiple: false, directory: false })).toBe("/a.mp4");
    expect(await bridge.saveFileDialog({ defaultPath: "clip", filters })).toBe("/b.pxf");
    expect(await bridge.showWindow()).toBeUndefined();
    expect(posted).toEqual([
      { type: "command", name: "output_name", args: { path: "/a.mp4" } },
      { type: "openFileDialog", filters, multiple: false, directory: false },
      { type: "saveFileDialog", defaultPath: "clip", filters },
      { type: "showWindow" },
    ]);
  });

  test("an error reply fails the call with its text", async () => {
    answer = () => Promise.reject("command nope not found");
    await expect(bridge.callCommand("nope", {})).rejects.toBe("command nope not found");
  });

  test("without the native handler every call fails instead of throwing", async () => {
    delete globalThis.webkit;
    await expect(bridge.callCommand("watch", { path: "/a" })).rejects.toThrow(/not available/);
    await expect(bridge.showWindow()).rejects.toThrow(/not available/);
  });
});

describe("events", () => {
  test("handlers get matching events, most recent first, with their registration's id", async () => {
    const seen = [];
    const any = await bridge.listenEvent("fs-change", (e) => seen.push(["any", e]));
    const main = await bridge.listenEvent("fs-change", (e) => seen.push(["main", e]), { windowLabel: "main" });
    const other = await bridge.listenEvent("fs-change", (e) => seen.push(["other", e]), { windowLabel: "other" });
    await bridge.listenEvent("something-else", (e) => seen.push(["else", e]));
    expect(new Set([any, main, other]).size).toBe(3);
    expect(posted.slice(0, 3)).toEqual([
      { type: "listen", event: "fs-change", windowLabel: null, id: any },
      { type: "listen", event: "fs-change", windowLabel: "main", id: main },
      { type: "listen", event: "fs-change", windowLabel: "other", id: other },
    ]);

    const event = { event: "fs-change", windowLabel: "main", payload: { modify: "any" } };
    globalThis.__ORLIN_SHELL__.dispatchEvent(event);
    expect(seen).toEqual([
      ["main", { ...event, id: main }],
      ["any", { ...event, id: any }],
    ]);
  });

  test("a failing handler does not keep the others from the event", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen = [];
    await bridge.listenEvent("fs-change", () => seen.push("first"));
    await bridge.listenEvent("fs-change", () => {
      throw new Error("boom");
    });
    globalThis.__ORLIN_SHELL__.dispatchEvent({ event: "fs-change", windowLabel: "main", payload: "remove" });
    expect(seen).toEqual(["first"]);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });

  test("a refused registration fails and its handler gets nothing", async () => {
    answer = () => Promise.reject("cannot listen");
    const seen = [];
    await expect(bridge.listenEvent("fs-change", () => seen.push(1))).rejects.toBe("cannot listen");
    globalThis.__ORLIN_SHELL__.dispatchEvent({ event: "fs-change", windowLabel: "main", payload: null });
    expect(seen).toEqual([]);
  });
});

// The shell writes the same addresses into the rules that admit picked files.
const addresses = JSON.parse(readFileSync(new URL("../../tests/support/local-file-addresses.json", import.meta.url)));

test.each([...addresses, ["/v/\ud800.mp4", "file:///v/%EF%BF%BD.mp4"]])("localFileAddress(%j)", (path, address) => {
  expect(bridge.localFileAddress(path)).toBe(address);
});
