// The page's state: one set of stores per page load, alive until the window closes. An unset
// value is undefined; setting a store to its current text (or unset again) notifies nobody.
import { derived, writable } from "svelte/store";
import { CropMode, TargetModel, scaleFilter as filterFor } from "./presets.js";

export const videoPath = writable(undefined);
export const errorMessage = writable(undefined);
export const defaultOutputName = writable(undefined);
export const currentOutputName = writable(undefined);
// Never shown; holds the last save dialog's result once a conversion has asked for one.
export const chosenSavePath = writable("None selected");
export const selectedModel = writable(TargetModel.Tv96x64);
export const selectedCrop = writable(CropMode.Contain);

export const scaleFilter = derived([selectedCrop, selectedModel], ([crop, model]) => filterFor(crop, model));
// "Reset" is offered only when the field holds something other than the default name.
export const outputNameEdited = derived(
  [currentOutputName, defaultOutputName],
  ([current, fallback]) => current !== fallback,
);
