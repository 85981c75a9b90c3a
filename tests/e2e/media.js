// The suite's videos, made with FFmpeg, and the checks of what the conversions write: PXF
// records read byte by byte, AVI files through ffprobe and one decoded frame.
import { execFileSync } from "node:child_process";
import { readFileSync, statSync } from "node:fs";

// The source picture: a flat colour with a white square sliding along its top, 4:3, so that
// every model's 3:2 or 1:1 frame shows how it was cropped. With grain the file is large enough
// (about a megabyte) that the preview fetches a part far into it by a byte range, not with the
// first response.
export const sourceColour = [0xe0, 0x30, 0x20];
export const sourceSeconds = 6;

export function makeVideo(path, { seconds = sourceSeconds, size = "320x240", grain = true } = {}) {
  const colour = sourceColour.map((c) => c.toString(16).padStart(2, "0")).join("");
  const picture = [
    `color=c=0x${colour}:s=${size}:r=30:d=${seconds}`,
    ...(grain ? ["noise=alls=20:allf=t"] : []),
    "drawbox=x='mod(t*80,280)':y=20:w=40:h=40:color=white:t=fill",
  ].join(",");
  execFileSync("ffmpeg", [
    ...["-hide_banner", "-loglevel", "error", "-y"],
    ...["-f", "lavfi", "-i", picture],
    ...["-f", "lavfi", "-i", `sine=frequency=440:sample_rate=44100:duration=${seconds}`],
    ...["-c:v", "libx264", "-preset", "ultrafast", "-crf", "30", "-pix_fmt", "yuv420p"],
    ...["-c:a", "aac", "-shortest", path],
  ]);
  return path;
}

// One PXF record per video frame: the frame's big-endian BGR565 pixels, then its audio chunk
// of 16-bit little-endian words.
export function readPxf(path, { width, height, audioFrameBytes = 2048 }) {
  const bytes = readFileSync(path);
  const videoFrameBytes = 2 * width * height;
  const recordBytes = videoFrameBytes + audioFrameBytes;
  const frameCount = bytes.length / recordBytes;
  const record = (k) => bytes.subarray(k * recordBytes, (k + 1) * recordBytes);
  return {
    size: bytes.length,
    recordBytes,
    frameCount,
    // [red, green, blue], each widened to 8 bits.
    pixel(k, x, y) {
      const word = record(k).readUInt16BE(2 * (y * width + x));
      const blue = word >> 11;
      const green = (word >> 5) & 0x3f;
      const red = word & 0x1f;
      return [(red * 255) / 31, (green * 255) / 63, (blue * 255) / 31].map(Math.round);
    },
    samples(k) {
      const chunk = record(k).subarray(videoFrameBytes);
      return Array.from({ length: chunk.length / 2 }, (_, i) => chunk.readUInt16LE(2 * i));
    },
  };
}

export function probe(path) {
  const text = execFileSync("ffprobe", [
    ...["-v", "error", "-print_format", "json", "-show_streams", "-show_format", path],
  ]);
  return JSON.parse(text);
}

// One frame of a video file decoded to RGB24, with a pixel reader.
export function decodeFrame(path, { width, height, atSeconds = 1 }) {
  const bytes = execFileSync(
    "ffmpeg",
    [
      ...["-hide_banner", "-loglevel", "error", "-ss", String(atSeconds), "-i", path],
      ...["-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
    ],
    { maxBuffer: 64 * 1024 * 1024 },
  );
  if (bytes.length !== width * height * 3) {
    throw new Error(`${path}: a frame of ${bytes.length} bytes, not ${width}x${height}`);
  }
  return {
    pixel: (x, y) => [...bytes.subarray(3 * (y * width + x), 3 * (y * width + x) + 3)],
  };
}

export const near = (actual, expected, tolerance) => actual.every((c, i) => Math.abs(c - expected[i]) <= tolerance);
export const isBlack = (pixel) => pixel.every((c) => c <= 24);
export const fileSize = (path) => statSync(path, { throwIfNoEntry: false })?.size;
