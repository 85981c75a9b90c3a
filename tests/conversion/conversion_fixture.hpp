#pragma once

// What the conversion tests share: a temporary folder, stand-in FFmpeg programs, videos made once
// by the real FFmpeg and kept in the build folder, Options with their own storage, and a call of
// a command through the handler.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_call.hpp"
#include "options.hpp"
#include "temporary_folder.hpp"

namespace fs = std::filesystem;

class ConversionTest : public ::testing::Test {
 protected:
  // A shell script in the folder, executable.
  fs::path stand_in(const std::string& name, const std::string& body);

  TemporaryFolder temporary_{"conversion"};
  fs::path folder_ = temporary_.path;
};

// The real FFmpeg's path, as the build found it.
fs::path real_ffmpeg();

// A video made by the real FFmpeg from these arguments (with the output file last), made once
// and then taken from the build folder.
fs::path generated_video(const std::string& file_name, const std::vector<std::string>& arguments);

// Runs a program to its end and gives its standard output; fails the test when it cannot start.
std::string run_program(const fs::path& program, const std::vector<std::string>& arguments);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& contents);

// Options whose texts live as long as the record.
struct TestOptions {
  std::string path;
  std::string savePath;
  std::string outputName = "clip";
  std::string scale = "scale=8:4";
  std::string frameRate = "30";
  std::uint64_t videoFrameBytes = 64;
  std::uint8_t sampleBitDepth = 10;
  std::string sampleRate = "30720";
  std::uint64_t audioFrameBytes = 2048;

  Options view() const;
  nlohmann::json json() const;
};

// Dispatches one call as the page would and gives its reply.
CommandReply call_command(const std::string& name, nlohmann::json arguments);

// "null", or the error text.
std::string reply_text(const CommandReply& reply);
