// What runs on the user's actions and on the native "fs-change" event. Flows read the stores
// when they need a value, so a flow that waits for a dialog or a command goes on with the values
// current when it resumes. Failures go to the console only.
import { get } from "svelte/store";
import { buildOptions, modelPreset } from "./presets.js";
import { callCommand, listenEvent, openFileDialog, saveFileDialog } from "./shell.js";
import {
  chosenSavePath,
  currentOutputName,
  defaultOutputName,
  errorMessage,
  scaleFilter,
  selectedModel,
  videoPath,
} from "./stores.js";

export const videoFilters = [{ name: "Videos", extensions: ["mp4", "mov", "mpg", "mpeg", "avi", "gif"] }];

// Subscribes the selection's commands to videoPath and listens for "fs-change"; run once at page
// load, before anything renders.
export function connectFlows() {
  videoPath.subscribe(onVideoPathChange);
  listenEvent("fs-change", onFileChange).catch((error) => console.error(error));
}

// A newly selected video is watched and gets its default output name. The watch replies only
// when it ends, so it is not awaited.
export function onVideoPathChange(path) {
  if (path === undefined) {
    return;
  }
  callCommand("watch", { path }).catch((error) => console.error(error));
  callCommand("output_name", { path }).then(
    (name) => {
      defaultOutputName.set(name);
      currentOutputName.set(name);
    },
    (error) => console.error(error),
  );
}

export function onFileChange() {
  videoPath.set(undefined);
  errorMessage.set("The active file was modified/removed");
}

// setBusy is the flag of the button that was clicked.
export async function selectVideo(setBusy) {
  setBusy(true);
  const hadSelection = get(videoPath) !== undefined;
  let picked;
  try {
    picked = await openFileDialog({ filters: videoFilters, multiple: false, directory: false });
  } catch (error) {
    setBusy(false);
    console.error(error);
    return;
  }
  if (Array.isArray(picked) && picked.length === 1) {
    picked = picked[0];
  }
  if (picked === null || picked === undefined || (Array.isArray(picked) && picked.length === 0)) {
    setBusy(false);
    return;
  }
  if (Array.isArray(picked)) {
    errorMessage.set("Please select only one file");
    setBusy(false);
    return;
  }
  videoPath.set(picked);
  // A first pick replaces the empty view and its button, which leaves with its spinner turning
  // while the new view brings a button of its own.
  if (hadSelection) {
    setBusy(false);
  }
}

// setConverting is the flag of the form that was submitted.
export async function startConversion(setConverting) {
  setConverting(true);
  try {
    if (get(videoPath) === undefined || get(currentOutputName) === undefined) {
      return;
    }
    const extension = modelPreset(get(selectedModel)).extension;
    const saved = await saveFileDialog({
      defaultPath: get(currentOutputName),
      filters: [{ name: `.${extension}`, extensions: [extension] }],
    });
    chosenSavePath.set(saved ?? undefined);
    if (saved === null || saved === undefined) {
      return;
    }
    // The model is read again: the user may have switched it while the dialog was open, and the
    // options and the command must agree with each other.
    const preset = modelPreset(get(selectedModel));
    const options = buildOptions({
      path: get(videoPath),
      savePath: get(chosenSavePath),
      outputName: get(currentOutputName),
      scale: get(scaleFilter),
      preset,
    });
    await callCommand(preset.command, { options });
  } catch (error) {
    console.error(error);
  } finally {
    setConverting(false);
  }
}

export function resetOutputName() {
  currentOutputName.set(get(defaultOutputName));
}
