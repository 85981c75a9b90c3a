/*
 * Implements the helpers shared by the conversion tests. stand_in writes an executable /bin/sh
 * script into the temporary folder. run_program starts any program through start_ffmpeg, reads its
 * standard output to the end of the stream, then waits for it. generated_video makes a video once
 * with the real FFmpeg and keeps it in a shared folder. TestOptions turns its owned fields into
 * Options or JSON, and call_command dispatches one call and captures the reply it records.
 */
#include "conversion_fixture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string_view>

#include "command_table.hpp"
#include "ffmpeg_process.hpp"

fs::path ConversionTest::stand_in(const std::string& name, const std::string& body) {
  fs::path path = folder_ / name;
  // The shebang goes first, and mode 0755 lets the file be started as a program.
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

fs::path real_ffmpeg() {
  return ORLIN_TEST_FFMPEG;
}

std::string run_program(const fs::path& program, const std::vector<std::string>& arguments) {
  // These views point into arguments, which lives until run_program returns.
  std::vector<std::string_view> views(arguments.begin(), arguments.end());
  auto process = start_ffmpeg(program, views, StreamSetting::kPiped, StreamSetting::kNullDevice);
  EXPECT_TRUE(process) << process.error();
  if (!process) {
    return {};
  }
  std::string output;
  std::uint8_t buffer[65536];
  while (true) {
    // Stops at end of stream (zero bytes) or on a read error; on an error the output read so far
    // is returned.
    auto count = read_some(process.value().output, buffer, "program output");
    if (!count || count.value() == 0) {
      break;
    }
    output.append(reinterpret_cast<const char*>(buffer), count.value());
  }
  // Waited for only after the pipe is drained, so a program that fills the pipe cannot stall
  // waiting for a reader.
  auto exit = wait_ffmpeg(process.value());
  EXPECT_TRUE(exit && ended_well(exit.value())) << program;
  return output;
}

fs::path generated_video(const std::string& file_name, const std::vector<std::string>& arguments) {
  fs::path videos = ORLIN_TEST_VIDEOS;
  fs::path video = videos / file_name;
  // An existing file is reused without any check that it came from these arguments.
  if (fs::exists(video)) {
    return video;
  }
  fs::create_directories(videos);
  // Tests run side by side: each makes its own copy and renames it into place.
  fs::path partial = videos / (std::to_string(::getpid()) + "-" + file_name);
  // -y lets FFmpeg overwrite a partial file left by an earlier process with the same pid.
  std::vector<std::string> full = {"-v", "error", "-y"};
  full.insert(full.end(), arguments.begin(), arguments.end());
  full.push_back(partial.string());
  run_program(real_ffmpeg(), full);
  fs::rename(partial, video);
  return video;
}

std::string read_file(const fs::path& path) {
  // fs::file_size throws if the file is missing, which fails the calling test.
  std::string text(fs::file_size(path), '\0');
  std::ifstream(path, std::ios::binary)
      .read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

void write_file(const fs::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

Options TestOptions::view() const {
  // The Options refers to this record's strings, so it must not outlive the TestOptions.
  return Options{path,           savePath,   outputName,     scale, frameRate, videoFrameBytes,
                 sampleBitDepth, sampleRate, audioFrameBytes};
}

nlohmann::json TestOptions::json() const {
  return {{"path", path},
          {"savePath", savePath},
          {"outputName", outputName},
          {"scale", scale},
          {"frameRate", frameRate},
          {"videoFrameBytes", videoFrameBytes},
          {"sampleBitDepth", sampleBitDepth},
          {"sampleRate", sampleRate},
          {"audioFrameBytes", audioFrameBytes}};
}

CommandReply call_command(const std::string& name, nlohmann::json arguments) {
  std::optional<CommandReply> recorded;
  // The reply is expected before dispatch_command returns, since recorded is checked right after.
  CommandCall call{name, std::move(arguments), nullptr,
                   [&](CommandReply reply) { recorded = std::move(reply); }};
  dispatch_command(std::move(call));
  EXPECT_TRUE(recorded) << name << " was not answered";
  // Gives an error reply so the test can go on after the failed expectation.
  return recorded ? std::move(*recorded) : CommandReply{CommandError{"<no reply>"}};
}

std::string reply_text(const CommandReply& reply) {
  if (const auto* error = std::get_if<CommandError>(&reply)) {
    return error->text;
  }
  return std::get<nlohmann::json>(reply).dump();
}
