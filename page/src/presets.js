// The target models and crop modes that the page offers, and every conversion argument derived
// from them. The stores hold the labels; everything is looked up by label text.

export const TargetModel = Object.freeze({
  Tv96x64: "Orlin - 96x64",
  Tv240x135: "Orlin 2 - 216x135",
  Tv64x64: "Zizevudor - 64x64",
});

export const CropMode = Object.freeze({
  Contain: "Contain (Letterbox)",
  Cover: "Cover (Zoom)",
  Fill: "Fill (Stretch)",
});

// Object keys keep their insertion order, which is the order of the radios.
export const targetModels = Object.values(TargetModel);
export const cropModes = Object.values(CropMode);

// Audio samples that belong to one video frame.
const samplesPerFrame = 1024;

const models = {
  [TargetModel.Tv96x64]: {
    width: 96,
    height: 64,
    frameRate: 30,
    sampleBitDepth: 10,
    extension: "pxf",
    command: "convert",
  },
  [TargetModel.Tv240x135]: {
    width: 216,
    height: 135,
    frameRate: 24,
    sampleBitDepth: 8,
    extension: "avi",
    command: "convert_avi",
  },
  [TargetModel.Tv64x64]: {
    width: 64,
    height: 64,
    frameRate: 30,
    sampleBitDepth: 10,
    extension: "avi",
    command: "convert_mini_avi",
  },
};

export function modelPreset(model) {
  const m = models[model];
  if (!m) {
    throw new Error(`unknown target model: ${model}`);
  }
  return {
    ...m,
    videoFrameBytes: 2 * m.width * m.height,
    sampleRate: m.frameRate * samplesPerFrame,
    audioFrameBytes: 2 * samplesPerFrame,
  };
}

const filters = {
  [CropMode.Contain]: {
    [TargetModel.Tv96x64]: "scale=96:64:force_original_aspect_ratio=decrease,pad=96:64:(ow-iw)/2:(oh-ih)/2",
    [TargetModel.Tv240x135]:
      "scale=216:135:force_original_aspect_ratio=decrease,pad=228:136:(ow-iw)/2:(oh-ih)/2,setsar=1,hqdn3d",
    [TargetModel.Tv64x64]: "scale=64:64:force_original_aspect_ratio=decrease,pad=64:64:(ow-iw)/2:(oh-ih)/2,setsar=1",
  },
  [CropMode.Cover]: {
    [TargetModel.Tv96x64]: "scale=96:64:force_original_aspect_ratio=increase,crop=96:64",
    [TargetModel.Tv240x135]: "scale=216:135:force_original_aspect_ratio=increase,crop=216:135,hqdn3d",
    [TargetModel.Tv64x64]: "scale=64:64:force_original_aspect_ratio=increase,crop=64:64",
  },
  [CropMode.Fill]: {
    [TargetModel.Tv96x64]: "scale=96:64",
    [TargetModel.Tv240x135]: "scale=216:135,hqdn3d",
    [TargetModel.Tv64x64]: "scale=64:64",
  },
};

// The FFmpeg video filter graph for a crop mode and a model, passed to FFmpeg unchanged.
export function scaleFilter(crop, model) {
  const text = filters[crop]?.[model];
  if (text === undefined) {
    throw new Error(`unknown crop mode or target model: ${crop}, ${model}`);
  }
  return text;
}

// How the preview's picture fits its box for a crop mode (a CSS object-fit value).
export function previewFit(crop) {
  return { [CropMode.Contain]: "contain", [CropMode.Cover]: "cover", [CropMode.Fill]: "fill" }[crop];
}

// The argument record of the conversion commands, keys in their fixed order; a key whose value is
// unset is left out, so the native side names it as missing.
export function buildOptions({ path, savePath, outputName, scale, preset }) {
  const options = {
    path,
    savePath,
    outputName,
    scale,
    frameRate: String(preset.frameRate),
    videoFrameBytes: preset.videoFrameBytes,
    sampleBitDepth: preset.sampleBitDepth,
    sampleRate: String(preset.sampleRate),
    audioFrameBytes: preset.audioFrameBytes,
  };
  for (const key of Object.keys(options)) {
    if (options[key] === undefined) {
      delete options[key];
    }
  }
  return options;
}
