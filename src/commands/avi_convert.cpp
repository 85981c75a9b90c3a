#include "avi_convert.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ffmpeg_process.hpp"
#include "output_file.hpp"
#include "output_path.hpp"
#include "utf8_text.hpp"

namespace {

// FFmpeg's last words on standard error are kept for the error reply, nothing else of what it
// writes; a line longer than this keeps only its start.
constexpr std::size_t kLineLimit = 1000;

struct LastLine {
  std::string current;
  std::string last;

  void end_line() {
    if (current.find_first_not_of(" \t") != std::string::npos) {
      last = current;
    }
    current.clear();
  }

  // FFmpeg ends its progress lines with a carriage return, its other lines with a line feed.
  void take(std::span<const std::uint8_t> bytes) {
    for (auto byte : bytes) {
      if (byte == '\n' || byte == '\r') {
        end_line();
      } else if (current.size() < kLineLimit) {
        current += static_cast<char>(byte);
      }
    }
  }
};

std::array<std::string_view, 21> avi_arguments(const AviFamily& family, const Options& options,
                                               std::string_view output) {
  return {"-i",       options.path,    "-r",       options.frameRate,
          "-vf",      options.scale,   "-b:v",     family.bit_rate,
          "-maxrate", family.bit_rate, "-bufsize", "64k",
          "-c:v",     "mjpeg",         "-acodec",  "pcm_u8",
          "-ar",      "10000",         "-ac",      "1",
          output};
}

}  // namespace

CommandReply convert_avi(const Options& options) {
  return convert_to_avi_using(kAviFamily, options, ffmpeg_path());
}

CommandReply convert_mini_avi(const Options& options) {
  return convert_to_avi_using(kMiniAviFamily, options, ffmpeg_path());
}

CommandReply convert_to_avi_using(const AviFamily& family, const Options& options,
                                  const Result<std::filesystem::path>& ffmpeg) {
  if (auto fault = output_name_failure(family.command, options.outputName)) {
    return *fault;
  }
  std::string output = output_path(options, "avi");
  if (auto failure = output_is_source_failure(family.command, options, output)) {
    return *failure;
  }
  // FFmpeg, given no overwrite option, would refuse to replace the file; a removal that fails
  // leaves it to FFmpeg to refuse. A read-only file is not removed at all, and FFmpeg's refusal,
  // which it answers with an error status, leaves it as it was, as meant.
  bool read_only = is_read_only_file(output);
  if (!read_only) {
    remove_file_if_possible(output);
  }
  if (!ffmpeg) {
    return command_failure(family.command, ffmpeg.error());
  }
  auto arguments = avi_arguments(family, options, output);
  auto process =
      start_ffmpeg(ffmpeg.value(), arguments, StreamSetting::kNullDevice, StreamSetting::kPiped);
  if (!process) {
    return command_failure(family.command, process.error());
  }
  // Read from the start and to the end before the wait, so that FFmpeg never blocks on a full
  // pipe. The bytes are not decoded; only the last line is kept.
  LastLine messages;
  std::optional<std::string> read_failure;
  std::array<std::uint8_t, 16384> buffer;
  while (true) {
    auto count = read_some(process.value().error, buffer, "ffmpeg standard error");
    if (!count) {
      read_failure = count.error();
      break;
    }
    if (count.value() == 0) {
      break;
    }
    messages.take(std::span(buffer).first(count.value()));
  }
  messages.end_line();
  auto exit = wait_ffmpeg(process.value());
  if (read_failure) {
    return command_failure(family.command, *read_failure);
  }
  if (!exit) {
    return command_failure(family.command, exit.error());
  }
  if (!ended_well(exit.value()) && !(read_only && !exit.value().by_signal)) {
    std::string reason = "FFmpeg ended with " + describe_exit(exit.value());
    if (!messages.last.empty()) {
      reason += ": ";
      reason += to_valid_utf8(messages.last);
    }
    return command_failure(family.command, reason);
  }
  // FFmpeg goes on writing into the file it opened when the file or its folder is removed, and
  // ends well all the same.
  if (auto in_place = check_output_in_place(output); !in_place) {
    return command_failure(family.command, in_place.error());
  }
  return nlohmann::json(nullptr);
}
