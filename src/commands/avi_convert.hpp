#pragma once

// The commands convert_avi and convert_mini_avi: a source video to a Motion-JPEG/PCM AVI file
// written by one FFmpeg process. Run on the command thread until FFmpeg has ended.

#include <filesystem>
#include <string_view>

#include "command_call.hpp"
#include "options.hpp"
#include "result.hpp"

CommandReply convert_avi(const Options& options);
CommandReply convert_mini_avi(const Options& options);

// The two commands differ only in their name and their video bit rate.
struct AviFamily {
  std::string_view command;
  std::string_view bit_rate;
};
inline constexpr AviFamily kAviFamily{"convert_avi", "1500k"};
inline constexpr AviFamily kMiniAviFamily{"convert_mini_avi", "300k"};

// The conversion with FFmpeg taken from the place given: the commands pass ffmpeg_path(), tests
// a stand-in program.
CommandReply convert_to_avi_using(const AviFamily& family, const Options& options,
                                  const Result<std::filesystem::path>& ffmpeg);
