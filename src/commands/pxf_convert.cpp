#include "pxf_convert.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "argument_failure.hpp"
#include "byte_buffer.hpp"
#include "ffmpeg_process.hpp"
#include "output_file.hpp"
#include "output_path.hpp"
#include "pxf_record.hpp"

namespace {

constexpr std::string_view kCommand = "convert";

std::array<std::string_view, 15> video_arguments(const Options& options) {
  return {"-i",  options.path,  "-f",      "image2pipe", "-r",       options.frameRate,
          "-vf", options.scale, "-vcodec", "rawvideo",   "-pix_fmt", "bgr565be",
          "-f",  "rawvideo",    "-"};
}

std::array<std::string_view, 11> audio_arguments(const Options& options) {
  return {"-i",  options.path,       "-f",  "s16le", "-acodec", "pcm_s16le",
          "-ar", options.sampleRate, "-ac", "1",     "-"};
}

// The first failure of a call is the one it answers with; later ones are consequences of it or
// of the release that follows.
struct FirstFailure {
  std::optional<std::string> text;

  void note(std::string failure) {
    if (!text) {
      text = std::move(failure);
    }
  }
  template <class T>
  void note(const Result<T>& result) {
    if (!result) {
      note(result.error());
    }
  }
};

// One video frame, then its audio chunk, until the video stream ends. Neither pipe is read ahead
// of the other by more than one record, so chunk k always holds the audio of frame k.
Result<void> write_records(OutputFile& file, FfmpegProcess& video, FfmpegProcess& audio,
                           std::span<std::uint8_t> frame, std::span<std::uint8_t> chunk,
                           std::uint8_t sample_bit_depth) {
  bool audio_ended = false;
  // A stream that ends inside a frame, or a failed read, is the normal end: the part is dropped.
  while (read_exactly(video.output, frame)) {
    if (auto written = write_output(file, frame); !written) {
      return written;
    }
    if (!audio_ended) {
      if (read_exactly(audio.output, chunk)) {
        transform_audio_chunk(chunk, sample_bit_depth);
      } else {
        // A chunk the stream cannot fill is all zeros, and so is every later one.
        audio_ended = true;
        std::fill(chunk.begin(), chunk.end(), std::uint8_t{0});
      }
    }
    if (auto written = write_output(file, chunk); !written) {
      return written;
    }
  }
  return {};
}

}  // namespace

CommandReply convert(const Options& options) {
  return convert_using(options, ffmpeg_path());
}

CommandReply convert_using(const Options& options, const Result<std::filesystem::path>& ffmpeg) {
  // A zero-byte frame is always read whole, so the record loop would never end.
  if (options.videoFrameBytes == 0) {
    return CommandError{argument_failure(
        "options", kCommand, "invalid value: 0 for field `videoFrameBytes`, expected at least 1")};
  }
  if (options.sampleBitDepth > kMaxSampleBitDepth) {
    return CommandError{
        argument_failure("options", kCommand,
                         "invalid value: " + std::to_string(options.sampleBitDepth) +
                             " for field `sampleBitDepth`, expected at most 16")};
  }
  if (auto fault = output_name_failure(kCommand, options.outputName)) {
    return *fault;
  }
  // The buffers come before the file, so that byte counts too large for memory touch nothing.
  auto write_buffer =
      allocate_zeroed_bytes(std::max(options.videoFrameBytes, options.audioFrameBytes));
  auto frame = allocate_zeroed_bytes(options.videoFrameBytes);
  auto chunk = allocate_zeroed_bytes(options.audioFrameBytes);
  if (!write_buffer || !frame || !chunk) {
    return command_failure(kCommand, "not enough memory for records of " +
                                         std::to_string(options.videoFrameBytes) + " + " +
                                         std::to_string(options.audioFrameBytes) + " bytes");
  }

  std::string output = output_path(options, "pxf");
  if (auto failure = output_is_source_failure(kCommand, options, output)) {
    return *failure;
  }
  // Created, or emptied, before FFmpeg is looked for or started.
  auto file = create_output_file(std::move(output), std::move(*write_buffer));
  if (!file) {
    return command_failure(kCommand, file.error());
  }

  FirstFailure failure;
  if (!ffmpeg) {
    failure.note(ffmpeg.error());
  } else {
    auto video_list = video_arguments(options);
    auto video =
        start_ffmpeg(ffmpeg.value(), video_list, StreamSetting::kPiped, StreamSetting::kNullDevice);
    if (!video) {
      failure.note(video.error());
    } else {
      auto audio_list = audio_arguments(options);
      auto audio = start_ffmpeg(ffmpeg.value(), audio_list, StreamSetting::kPiped,
                                StreamSetting::kNullDevice);
      failure.note(audio);
      if (audio) {
        failure.note(write_records(file.value(), video.value(), audio.value(), frame->span(),
                                   chunk->span(), options.sampleBitDepth));
      }
      // Each wait closes its pipe first: an audio process whose audio outlasts the video meets
      // the closed pipe and ends instead of waiting for a reader.
      auto video_end = wait_ffmpeg(video.value());
      failure.note(video_end);
      // The video process decides whether there was a video to convert.
      if (video_end && !ended_well(video_end.value())) {
        failure.note("FFmpeg's video process ended with " + describe_exit(video_end.value()));
      }
      if (audio) {
        auto audio_end = wait_ffmpeg(audio.value());
        failure.note(audio_end);
        // The audio process's exit status says nothing: it fails on a source without audio, and
        // it normally ends on its closed pipe. Any other signal cut its audio short, and the
        // records after it hold silence.
        if (audio_end && audio_end.value().by_signal && !ended_by_closed_pipe(audio_end.value())) {
          failure.note("FFmpeg's audio process ended with " + describe_exit(audio_end.value()));
        }
      }
    }
  }
  failure.note(close_output(file.value()));
  if (failure.text) {
    return command_failure(kCommand, *failure.text);
  }
  return nlohmann::json(nullptr);
}
