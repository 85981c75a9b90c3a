// The page's flows against a stand-in shell that records every call and lets each test settle
// the calls in the order it needs.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { get } from "svelte/store";

const shell = vi.hoisted(() => {
  const calls = [];
  const record = (kind, detail) => {
    let resolve, reject;
    const promise = new Promise((res, rej) => {
      resolve = res;
      reject = rej;
    });
    calls.push({ kind, ...detail, resolve, reject });
    return promise;
  };
  return {
    calls,
    callCommand: (name, args) => record("command", { name, args }),
    listenEvent: (name, handler, options) => record("listen", { name, handler, options }),
    openFileDialog: (args) => record("open", { args }),
    saveFileDialog: (args) => record("save", { args }),
    showWindow: () => record("show", {}),
    localFileAddress: (path) => `local:${path}`,
  };
});
vi.mock("./shell.js", () => shell);

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const commands = () => shell.calls.filter((c) => c.kind === "command");
const commandNames = () => commands().map((c) => c.name);
const last = (kind) => shell.calls.findLast((c) => c.kind === kind);

let stores;
let flows;
let consoleError;

// A flag as a component keeps it, with every change recorded.
function flag() {
  const f = { on: false, changes: [] };
  f.set = (on) => {
    f.on = on;
    f.changes.push(on);
  };
  return f;
}

beforeEach(async () => {
  shell.calls.length = 0;
  vi.resetModules();
  stores = await import("./stores.js");
  flows = await import("./flows.js");
  flows.connectFlows();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  consoleError.mockRestore();
});

async function pick(result, busy = flag()) {
  const done = flows.selectVideo(busy.set);
  last("open").resolve(result);
  await done;
  return busy;
}

async function pickAndName(path, name) {
  await pick(path);
  commands()
    .findLast((c) => c.name === "output_name")
    .resolve(name);
  await flush();
}

function fsChange() {
  shell.calls.find((c) => c.kind === "listen").handler({ event: "fs-change", windowLabel: "main", payload: "modify" });
}

describe("page load", () => {
  test("listens for fs-change under no window label and sends nothing for the unset path", () => {
    const listens = shell.calls.filter((c) => c.kind === "listen");
    expect(listens).toHaveLength(1);
    expect(listens[0].name).toBe("fs-change");
    expect(listens[0].options?.windowLabel ?? null).toBeNull();
    expect(commands()).toHaveLength(0);
  });

  test("a failed registration goes to the console", async () => {
    shell.calls.find((c) => c.kind === "listen").reject("no event channel");
    await flush();
    expect(consoleError).toHaveBeenCalledWith("no event channel");
  });

  test("initial values", () => {
    expect(get(stores.videoPath)).toBeUndefined();
    expect(get(stores.errorMessage)).toBeUndefined();
    expect(get(stores.defaultOutputName)).toBeUndefined();
    expect(get(stores.currentOutputName)).toBeUndefined();
    expect(get(stores.chosenSavePath)).toBe("None selected");
    expect(get(stores.selectedModel)).toBe("Orlin - 96x64");
    expect(get(stores.selectedCrop)).toBe("Contain (Letterbox)");
    expect(get(stores.outputNameEdited)).toBe(false);
  });
});

describe("selectVideo", () => {
  test("a first pick watches the file, asks for its name and keeps the leaving button busy", async () => {
    const busy = flag();
    const done = flows.selectVideo(busy.set);
    expect(busy.changes).toEqual([true]);
    expect(last("open").args).toEqual({
      filters: [{ name: "Videos", extensions: ["mp4", "mov", "mpg", "mpeg", "avi", "gif"] }],
      multiple: false,
      directory: false,
    });
    last("open").resolve("C:\\Videos\\clip one.mp4");
    await done;
    expect(get(stores.videoPath)).toBe("C:\\Videos\\clip one.mp4");
    expect(commands().map((c) => [c.name, c.args])).toEqual([
      ["watch", { path: "C:\\Videos\\clip one.mp4" }],
      ["output_name", { path: "C:\\Videos\\clip one.mp4" }],
    ]);
    expect(busy.changes).toEqual([true]);

    commands()[1].resolve("clip one");
    await flush();
    expect(get(stores.defaultOutputName)).toBe("clip one");
    expect(get(stores.currentOutputName)).toBe("clip one");
  });

  test("a later pick ends its button's busy state and replaces an edited name", async () => {
    await pickAndName("/v/a.mp4", "a");
    stores.currentOutputName.set("edited");
    const busy = await pick("/v/b.mp4");
    expect(busy.changes).toEqual([true, false]);
    commands()
      .findLast((c) => c.name === "output_name")
      .resolve("b");
    await flush();
    expect(get(stores.currentOutputName)).toBe("b");
    expect(get(stores.defaultOutputName)).toBe("b");
  });

  test("picking the selected file again sends nothing and keeps the edited name", async () => {
    await pickAndName("/v/a.mp4", "a");
    stores.currentOutputName.set("edited");
    const busy = await pick("/v/a.mp4");
    expect(commandNames()).toEqual(["watch", "output_name"]);
    expect(get(stores.currentOutputName)).toBe("edited");
    expect(busy.changes).toEqual([true, false]);
  });

  test("after fs-change the same file is watched and named again; models and names stay", async () => {
    await pickAndName("/v/a.mp4", "a");
    stores.selectedModel.set("Zizevudor - 64x64");
    fsChange();
    expect(get(stores.videoPath)).toBeUndefined();
    expect(get(stores.errorMessage)).toBe("The active file was modified/removed");
    expect(get(stores.currentOutputName)).toBe("a");
    const busy = await pick("/v/a.mp4");
    expect(busy.changes).toEqual([true]);
    expect(commandNames()).toEqual(["watch", "output_name", "watch", "output_name"]);
    expect(get(stores.selectedModel)).toBe("Zizevudor - 64x64");
  });

  test.each([
    ["cancelled", null, undefined],
    ["an empty list", [], undefined],
    ["several paths", ["/v/a.mp4", "/v/b.mp4"], "Please select only one file"],
  ])("%s changes no selection", async (_name, result, message) => {
    const busy = await pick(result);
    expect(busy.changes).toEqual([true, false]);
    expect(get(stores.videoPath)).toBeUndefined();
    expect(get(stores.errorMessage)).toBe(message);
    expect(commands()).toHaveLength(0);
  });

  test("a list of one path is that path", async () => {
    await pick(["/v/a.mp4"]);
    expect(get(stores.videoPath)).toBe("/v/a.mp4");
  });

  test("several paths keep the current selection", async () => {
    await pickAndName("/v/a.mp4", "a");
    await pick(["/v/b.mp4", "/v/c.mp4"]);
    expect(get(stores.videoPath)).toBe("/v/a.mp4");
    expect(get(stores.errorMessage)).toBe("Please select only one file");
  });

  test("a failing dialog ends the busy state and goes to the console", async () => {
    const busy = flag();
    const done = flows.selectVideo(busy.set);
    last("open").reject("dialog failed");
    await done;
    expect(busy.changes).toEqual([true, false]);
    expect(consoleError).toHaveBeenCalledWith("dialog failed");
  });

  test("the error message is replaced, never cleared", async () => {
    await pick(["/v/a.mp4", "/v/b.mp4"]);
    await pickAndName("/v/a.mp4", "a");
    expect(get(stores.errorMessage)).toBe("Please select only one file");
    fsChange();
    expect(get(stores.errorMessage)).toBe("The active file was modified/removed");
  });
});

describe("names", () => {
  test("replies of output_name are applied in the order they arrive", async () => {
    await pick("/v/a.mp4");
    await pick("/v/b.mp4");
    const [forA, forB] = commands().filter((c) => c.name === "output_name");
    forB.resolve("b");
    await flush();
    forA.resolve("a");
    await flush();
    expect(get(stores.currentOutputName)).toBe("a");
    expect(get(stores.defaultOutputName)).toBe("a");
  });

  test("failures of watch and output_name go to the console and keep the names", async () => {
    await pickAndName("/v/a.mp4", "a");
    await pick("/v/b.mp4");
    const [watchB, nameB] = commands().slice(-2);
    watchB.reject("cannot watch");
    nameB.reject("no name");
    await flush();
    expect(consoleError).toHaveBeenCalledWith("cannot watch");
    expect(consoleError).toHaveBeenCalledWith("no name");
    expect(get(stores.currentOutputName)).toBe("a");
    expect(get(stores.defaultOutputName)).toBe("a");
  });

  test("Reset is offered only while the name differs from the default", async () => {
    expect(get(stores.outputNameEdited)).toBe(false);
    await pickAndName("/v/a.mp4", "clip");
    expect(get(stores.outputNameEdited)).toBe(false);
    stores.currentOutputName.set("clip2");
    expect(get(stores.outputNameEdited)).toBe(true);
    stores.currentOutputName.set("clip");
    expect(get(stores.outputNameEdited)).toBe(false);
    stores.currentOutputName.set("");
    expect(get(stores.outputNameEdited)).toBe(true);
    flows.resetOutputName();
    expect(get(stores.currentOutputName)).toBe("clip");
    expect(get(stores.outputNameEdited)).toBe(false);
  });
});

describe("startConversion", () => {
  async function ready(model, crop) {
    await pickAndName("C:\\Videos\\clip.mp4", "clip");
    stores.selectedModel.set(model);
    stores.selectedCrop.set(crop);
  }

  const pxfContain = "scale=96:64:force_original_aspect_ratio=decrease,pad=96:64:(ow-iw)/2:(oh-ih)/2";
  test.each([
    ["Orlin - 96x64", "Contain (Letterbox)", "convert", "pxf", pxfContain],
    ["Orlin - 96x64", "Cover (Zoom)", "convert", "pxf", "scale=96:64:force_original_aspect_ratio=increase,crop=96:64"],
    ["Orlin - 96x64", "Fill (Stretch)", "convert", "pxf", "scale=96:64"],
    [
      "Orlin 2 - 216x135",
      "Contain (Letterbox)",
      "convert_avi",
      "avi",
      "scale=216:135:force_original_aspect_ratio=decrease,pad=228:136:(ow-iw)/2:(oh-ih)/2,setsar=1,hqdn3d",
    ],
    [
      "Orlin 2 - 216x135",
      "Cover (Zoom)",
      "convert_avi",
      "avi",
      "scale=216:135:force_original_aspect_ratio=increase,crop=216:135,hqdn3d",
    ],
    ["Orlin 2 - 216x135", "Fill (Stretch)", "convert_avi", "avi", "scale=216:135,hqdn3d"],
    [
      "Zizevudor - 64x64",
      "Contain (Letterbox)",
      "convert_mini_avi",
      "avi",
      "scale=64:64:force_original_aspect_ratio=decrease,pad=64:64:(ow-iw)/2:(oh-ih)/2,setsar=1",
    ],
    [
      "Zizevudor - 64x64",
      "Cover (Zoom)",
      "convert_mini_avi",
      "avi",
      "scale=64:64:force_original_aspect_ratio=increase,crop=64:64",
    ],
    ["Zizevudor - 64x64", "Fill (Stretch)", "convert_mini_avi", "avi", "scale=64:64"],
  ])("%s with %s calls %s", async (model, crop, command, extension, scale) => {
    await ready(model, crop);
    const converting = flag();
    const done = flows.startConversion(converting.set);
    expect(last("save").args).toEqual({
      defaultPath: "clip",
      filters: [{ name: `.${extension}`, extensions: [extension] }],
    });
    last("save").resolve(`C:\\Out\\clip.${extension}`);
    await flush();
    expect(get(stores.chosenSavePath)).toBe(`C:\\Out\\clip.${extension}`);
    const call = commands().at(-1);
    expect(call.name).toBe(command);
    const big = model === "Orlin 2 - 216x135";
    const expected = {
      path: "C:\\Videos\\clip.mp4",
      savePath: `C:\\Out\\clip.${extension}`,
      outputName: "clip",
      scale,
      frameRate: big ? "24" : "30",
      videoFrameBytes: { "Orlin - 96x64": 12288, "Orlin 2 - 216x135": 58320, "Zizevudor - 64x64": 8192 }[model],
      sampleBitDepth: big ? 8 : 10,
      sampleRate: big ? "24576" : "30720",
      audioFrameBytes: 2048,
    };
    expect(call.args).toEqual({ options: expected });
    expect(Object.keys(call.args.options)).toEqual(Object.keys(expected));
    expect(converting.changes).toEqual([true]);
    call.resolve(null);
    await done;
    expect(converting.changes).toEqual([true, false]);
  });

  test("a cancelled save dialog calls no command", async () => {
    await ready("Orlin - 96x64", "Fill (Stretch)");
    const converting = flag();
    const done = flows.startConversion(converting.set);
    last("save").resolve(null);
    await done;
    expect(commandNames()).toEqual(["watch", "output_name"]);
    expect(get(stores.chosenSavePath)).toBeUndefined();
    expect(converting.changes).toEqual([true, false]);
  });

  test("a failing save dialog or conversion ends the flow and goes to the console", async () => {
    await ready("Orlin - 96x64", "Fill (Stretch)");
    const first = flag();
    let done = flows.startConversion(first.set);
    last("save").reject("no dialog");
    await done;
    expect(first.changes).toEqual([true, false]);

    const second = flag();
    done = flows.startConversion(second.set);
    last("save").resolve("/out/clip.pxf");
    await flush();
    commands().at(-1).reject("posix_spawn ffmpeg: No such file or directory");
    await done;
    expect(second.changes).toEqual([true, false]);
    expect(consoleError).toHaveBeenCalledWith("no dialog");
    expect(consoleError).toHaveBeenCalledWith("posix_spawn ffmpeg: No such file or directory");
  });

  test("without a selection or a name nothing is asked", async () => {
    const converting = flag();
    await flows.startConversion(converting.set);
    await pick("/v/a.mp4"); // its name never arrives
    await flows.startConversion(converting.set);
    expect(shell.calls.filter((c) => c.kind === "save")).toHaveLength(0);
    expect(converting.changes).toEqual([true, false, true, false]);
  });

  test("the filter follows the model at submission, the options and command the model after the dialog", async () => {
    await ready("Orlin - 96x64", "Cover (Zoom)");
    const done = flows.startConversion(() => {});
    expect(last("save").args.filters).toEqual([{ name: ".pxf", extensions: ["pxf"] }]);
    stores.selectedModel.set("Orlin 2 - 216x135");
    stores.currentOutputName.set("renamed");
    last("save").resolve("/out/clip.pxf");
    await flush();
    const call = commands().at(-1);
    expect(call.name).toBe("convert_avi");
    expect(call.args.options.scale).toBe("scale=216:135:force_original_aspect_ratio=increase,crop=216:135,hqdn3d");
    expect(call.args.options.outputName).toBe("renamed");
    expect(call.args.options.frameRate).toBe("24");

    // Switching the model while the command runs starts no second one.
    stores.selectedModel.set("Zizevudor - 64x64");
    await flush();
    call.resolve(null);
    await done;
    expect(commandNames()).toEqual(["watch", "output_name", "convert_avi"]);
  });

  test("an fs-change while the save dialog is open sends the options without a path", async () => {
    await ready("Orlin - 96x64", "Fill (Stretch)");
    const converting = flag();
    const done = flows.startConversion(converting.set);
    fsChange();
    last("save").resolve("/out/clip.pxf");
    await flush();
    const call = commands().at(-1);
    expect(call.name).toBe("convert");
    expect(Object.keys(call.args.options)).toEqual([
      "savePath",
      "outputName",
      "scale",
      "frameRate",
      "videoFrameBytes",
      "sampleBitDepth",
      "sampleRate",
      "audioFrameBytes",
    ]);
    call.reject("missing field path of argument options of command convert");
    await done;
    expect(converting.changes).toEqual([true, false]);
    expect(get(stores.videoPath)).toBeUndefined();
  });
});
