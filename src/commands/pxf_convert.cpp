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

// What the record loop saw of the audio stream.
struct AudioStream {
  bool filled_a_chunk = false;
  bool ended_before_the_video = false;
};

// One video frame, then its audio chunk, until the video stream ends. Neither pipe is read ahead
// of the other by more than one record, so chunk k always holds the audio of frame k.
Result<void> write_records(OutputFile& file, FfmpegProcess& video, FfmpegProcess& audio,
                           std::span<std::uint8_t> frame, std::span<std::uint8_t> chunk,
                           std::uint8_t sample_bit_depth, AudioStream& audio_stream) {
  // A stream that ends inside a frame, or a failed read, is the normal end: the part is dropped.
  while (read_exactly(video.output, frame)) {
    if (auto written = write_output(file, frame); !written) {
      return written;
    }
    if (!audio_stream.ended_before_the_video) {
      if (read_exactly(audio.output, chunk)) {
        audio_stream.filled_a_chunk = true;
        transform_audio_chunk(chunk, sample_bit_depth);
      } else {
        // A chunk the stream cannot fill is all zeros, and so is every later one.
        audio_stream.ended_before_the_video = true;
        std::fill(chunk.begin(), chunk.end(), std::uint8_t{0});
      }
    }
    if (auto written = write_output(file, chunk); !written) {
      return written;
    }
  }
  return {};
}

// The audio process's exit status alone says little: it fails on a source without audio, which
// it ends before delivering a chunk, and after the video has ended it fails on its closed pipe.
// A signal other than that of the closed pipe, or a failure after its audio had begun and before
// the video ended, cut its audio short: FFmpeg stopped by a signal catches it and exits with a
// status of its own, and the records after it hold silence.
std::optional<std::string> audio_failure(const FfmpegExit& exit, const AudioStream& stream) {
  if (exit.by_signal && !ended_by_closed_pipe(exit)) {
    return "FFmpeg's audio process ended with " + describe_exit(exit);
  }
  if (!exit.by_signal && exit.value != 0 && stream.filled_a_chunk &&
      stream.ended_before_the_video) {
    return "FFmpeg's audio process ended early: " + describe_exit(exit);
  }
  return std::nullopt;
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
      AudioStream audio_stream;
      if (audio) {
        failure.note(write_records(file.value(), video.value(), audio.value(), frame->span(),
                                   chunk->span(), options.sampleBitDepth, audio_stream));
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
        if (auto cut_short =
                audio_end ? audio_failure(audio_end.value(), audio_stream) : std::nullopt) {
          failure.note(*cut_short);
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
