// Runs one PXF conversion with the 96×64 preset and prints what it cost, as one line of
// key=value pairs: the wall time of the call, the program's own CPU time, the CPU time of the
// FFmpeg processes, and the program's peak resident memory.
//
//   pxf_bench FFMPEG SOURCE OUTPUT_FOLDER

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "pxf_convert.hpp"

namespace {

double seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pxf_bench FFMPEG SOURCE OUTPUT_FOLDER\n");
    return 2;
  }
  std::string source = argv[2];
  std::string save_path = (std::filesystem::path(argv[3]) / "x.pxf").string();
  Options options;
  options.path = source;
  options.savePath = save_path;
  options.outputName = "bench";
  options.scale = "scale=96:64:force_original_aspect_ratio=decrease,pad=96:64:(ow-iw)/2:(oh-ih)/2";
  options.frameRate = "30";
  options.videoFrameBytes = 12288;
  options.sampleBitDepth = 10;
  options.sampleRate = "30720";
  options.audioFrameBytes = 2048;

  auto start = std::chrono::steady_clock::now();
  auto reply = convert_using(options, std::filesystem::path(argv[1]));
  auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (const auto* error = std::get_if<CommandError>(&reply)) {
    std::fprintf(stderr, "%s\n", error->text.c_str());
    return 1;
  }
  rusage self{};
  rusage children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  auto bytes = std::filesystem::file_size(std::filesystem::path(argv[3]) / "bench.pxf");
  std::printf("wall=%.3f self_cpu=%.4f self_user=%.4f ffmpeg_cpu=%.3f peak_kib=%ld bytes=%ju\n",
              wall, seconds(self.ru_utime) + seconds(self.ru_stime), seconds(self.ru_utime),
              seconds(children.ru_utime) + seconds(children.ru_stime), self.ru_maxrss,
              static_cast<std::uintmax_t>(bytes));
  return 0;
}
