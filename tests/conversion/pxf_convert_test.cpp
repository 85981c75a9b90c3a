#include "pxf_convert.hpp"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversion_fixture.hpp"
#include "executable_path.hpp"

namespace {

// The tests' frames: 8×4 pixels of two bytes.
constexpr std::size_t kFrameBytes = 64;

fs::path colour_video(const std::string& rgb) {
  return generated_video(
      "colour-" + rgb + ".mkv",
      {"-f", "lavfi", "-i", "color=c=0x" + rgb + ":s=32x16:r=30:d=0.2", "-c:v", "ffv1"});
}

// Red video and a ramp of known samples at 30720 Hz: sample i is (i mod 20000) − 10000.
fs::path ramp_video(const std::string& video_seconds, const std::string& audio_seconds) {
  return generated_video(
      "ramp-" + video_seconds + "-" + audio_seconds + ".mkv",
      {"-f", "lavfi", "-i", "color=c=red:s=32x16:r=30:d=" + video_seconds, "-f", "lavfi", "-i",
       "aevalsrc=exprs=(mod(n\\,20000)-10000)/32768:s=30720:d=" + audio_seconds, "-c:v", "ffv1",
       "-c:a", "pcm_s16le"});
}

int ramp_sample(std::size_t index) {
  return static_cast<int>(index % 20000) - 10000;
}

std::uint8_t byte_at(const std::string& bytes, std::size_t index) {
  return static_cast<std::uint8_t>(bytes[index]);
}

// While it lives, no file of this process grows past the limit: a write past it fails with
// "File too large" rather than ending the process with SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &earlier_);
    earlier_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = earlier_;
    lowered.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0) << std::strerror(errno);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &earlier_);
    std::signal(SIGXFSZ, earlier_signal_);
  }

 private:
  rlimit earlier_{};
  void (*earlier_signal_)(int) = SIG_DFL;
};

class PxfConvertTest : public ConversionTest {
 protected:
  TestOptions options_for(const fs::path& source) {
    TestOptions options;
    options.path = source.string();
    options.savePath = (folder_ / "x.pxf").string();
    return options;
  }
  fs::path output() const { return folder_ / "clip.pxf"; }
  // Every record's audio chunk in order, checked against the expected word of each sample.
  template <class Expected>
  void expect_audio(const std::string& file, std::size_t records, std::size_t chunk_bytes,
                    Expected expected_word) {
    ASSERT_EQ(file.size(), records * (kFrameBytes + chunk_bytes));
    for (std::size_t k = 0; k < records; ++k) {
      std::size_t chunk = k * (kFrameBytes + chunk_bytes) + kFrameBytes;
      for (std::size_t i = 0; i < chunk_bytes / 2; ++i) {
        unsigned word =
            byte_at(file, chunk + 2 * i) | (unsigned{byte_at(file, chunk + 2 * i + 1)} << 8);
        ASSERT_EQ(word, expected_word(k * chunk_bytes / 2 + i, k))
            << "record " << k << ", sample " << i;
      }
    }
  }
};

TEST_F(PxfConvertTest, EachFrameIsFollowedByItsAudioAtTheChosenDepth) {
  for (std::uint8_t depth : {std::uint8_t{10}, std::uint8_t{16}, std::uint8_t{8}}) {
    auto options = options_for(ramp_video("1", "1"));
    options.sampleBitDepth = depth;
    ASSERT_EQ(reply_text(convert_using(options.view(), real_ffmpeg())), "null");
    auto file = read_file(output());
    for (std::size_t pixel = 0; pixel < kFrameBytes; pixel += 2) {
      ASSERT_EQ(byte_at(file, pixel), 0x00);
      ASSERT_EQ(byte_at(file, pixel + 1), 0x1F);
    }
    expect_audio(file, 30, 2048, [depth](std::size_t sample, std::size_t) {
      return static_cast<unsigned>(ramp_sample(sample) + 32768) >> (16 - depth);
    });
  }
}

TEST_F(PxfConvertTest, PixelsAreBigEndianBgr565AndNoAudioGivesZeroChunks) {
  struct Case {
    std::string rgb;
    std::uint8_t first;
    std::uint8_t second;
  };
  const Case cases[] = {
      {"FF0000", 0x00, 0x1F}, {"00FF00", 0x07, 0xE0}, {"0000FF", 0xF8, 0x00},
      {"FFFFFF", 0xFF, 0xFF}, {"000000", 0x00, 0x00},
  };
  for (const auto& c : cases) {
    auto options = options_for(colour_video(c.rgb));
    ASSERT_EQ(reply_text(convert_using(options.view(), real_ffmpeg())), "null") << c.rgb;
    auto file = read_file(output());
    ASSERT_EQ(file.size(), 6 * (kFrameBytes + 2048)) << c.rgb;
    for (std::size_t k = 0; k < 6; ++k) {
      std::size_t record = k * (kFrameBytes + 2048);
      for (std::size_t pixel = 0; pixel < kFrameBytes; pixel += 2) {
        ASSERT_EQ(byte_at(file, record + pixel), c.first) << c.rgb << " record " << k;
        ASSERT_EQ(byte_at(file, record + pixel + 1), c.second) << c.rgb << " record " << k;
      }
      ASSERT_EQ(file.substr(record + kFrameBytes, 2048), std::string(2048, '\0'))
          << c.rgb << ": audio chunk " << k << " is not all zeros";
    }
  }
}

TEST_F(PxfConvertTest, AudioShorterOrLongerThanTheVideo) {
  // 10752 samples: ten chunks and half of the eleventh, which is dropped for zeros.
  auto shorter = options_for(ramp_video("1", "0.35"));
  shorter.sampleBitDepth = 16;
  ASSERT_EQ(reply_text(convert_using(shorter.view(), real_ffmpeg())), "null");
  expect_audio(read_file(output()), 30, 2048, [](std::size_t sample, std::size_t record) {
    return record < 10 ? static_cast<unsigned>(ramp_sample(sample) + 32768) : 0u;
  });
  // The audio process still has audio when the video ends; it meets its closed pipe.
  auto longer = options_for(ramp_video("0.5", "3"));
  longer.sampleBitDepth = 16;
  ASSERT_EQ(reply_text(convert_using(longer.view(), real_ffmpeg())), "null");
  expect_audio(read_file(output()), 15, 2048, [](std::size_t sample, std::size_t) {
    return static_cast<unsigned>(ramp_sample(sample) + 32768);
  });
}

TEST_F(PxfConvertTest, AudioChunksOfZeroAndOneByte) {
  auto options = options_for(ramp_video("1", "1"));
  options.audioFrameBytes = 0;
  ASSERT_EQ(reply_text(convert_using(options.view(), real_ffmpeg())), "null");
  EXPECT_EQ(read_file(output()).size(), 30 * kFrameBytes);

  // One byte per record, as FFmpeg delivered it: the low, then the high byte of each sample.
  options.audioFrameBytes = 1;
  ASSERT_EQ(reply_text(convert_using(options.view(), real_ffmpeg())), "null");
  auto file = read_file(output());
  ASSERT_EQ(file.size(), 30 * (kFrameBytes + 1));
  for (std::size_t k = 0; k < 30; ++k) {
    auto sample = static_cast<std::uint16_t>(ramp_sample(k / 2));
    auto expected = static_cast<std::uint8_t>(k % 2 == 0 ? sample & 0xFF : sample >> 8);
    EXPECT_EQ(byte_at(file, k * (kFrameBytes + 1) + kFrameBytes), expected) << "record " << k;
  }
}

TEST_F(PxfConvertTest, CommandFindsFfmpegBesideTheExecutableAndUsesOnlyTheSaveFolder) {
  determine_executable_path();
  write_file(output(), std::string(100000, 'x'));
  auto options = options_for(colour_video("FFFFFF"));
  options.outputName = "clip.take2";
  EXPECT_EQ(reply_text(call_command("convert", {{"options", options.json()}})), "null");
  // The old, longer content is gone, and the name typed in the save dialog plays no part.
  EXPECT_EQ(fs::file_size(output()), 6 * (kFrameBytes + 2048));
  EXPECT_FALSE(fs::exists(folder_ / "x.pxf"));
}

TEST_F(PxfConvertTest, ArgumentListsReachFfmpegAsGiven) {
  // Writes its arguments, one per NUL, into a file named after the process.
  auto program = stand_in("ffmpeg",
                          "case \" $* \" in *' s16le '*) out=audio ;; *) out=video ;; "
                          "esac\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                              folder_.string() + "/'$out\n");
  auto options = options_for(folder_ / "my \"odd\" video\\name.mkv");
  options.scale = "scale=8:4,drawtext=text='a b':x=$X";
  options.frameRate = "";
  options.sampleRate = "30720 ";
  ASSERT_EQ(reply_text(convert_using(options.view(), program)), "null");
  auto split = [](const std::string& text) {
    std::vector<std::string> parts;
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
         start = end + 1) {
      parts.push_back(text.substr(start, end - start));
    }
    return parts;
  };
  EXPECT_EQ(split(read_file(folder_ / "video")),
            (std::vector<std::string>{"-i", options.path, "-f", "image2pipe", "-r", "", "-vf",
                                      options.scale, "-vcodec", "rawvideo", "-pix_fmt", "bgr565be",
                                      "-f", "rawvideo", "-"}));
  EXPECT_EQ(split(read_file(folder_ / "audio")),
            (std::vector<std::string>{"-i", options.path, "-f", "s16le", "-acodec", "pcm_s16le",
                                      "-ar", "30720 ", "-ac", "1", "-"}));
  EXPECT_EQ(fs::file_size(output()), 0u);
}

TEST_F(PxfConvertTest, FailuresOfFfmpegAndWhatTheFileKeeps) {
  // In a folder of its own, which a stand-in can remove while the file is written.
  const fs::path out = folder_ / "out";
  const fs::path output = out / "clip.pxf";
  struct Case {
    std::string what;
    std::string video;  // the stand-in's video process; empty: no program at all
    std::string audio;
    std::string reply;
    std::optional<std::uintmax_t> records;  // none: no file is left
  };
  // The real FFmpeg takes the audio, 1800 chunks, and gets the signal in the midst of its work
  // from the video process, which first delivers 1028 frames: as a pipe holds 65536 bytes, convert
  // has then read at least four frames, and so three audio chunks, and it cannot read more than
  // 1028 chunks while the signal is sent; the pipe holds 32 more. After the signal, 200 more
  // frames, past the audio that FFmpeg still delivers.
  const fs::path audio_pid = folder_ / "audio-pid";
  fs::create_symlink(ramp_video("0.1", "60"), folder_ / "source.mkv");
  const std::string real_audio =
      "echo $$ > '" + audio_pid.string() + "'; exec '" + real_ffmpeg().string() + "' \"$@\"";
  auto signal_audio = [&](const std::string& name) {
    return "head -c 65792 /dev/zero; kill -" + name + " \"$(cat '" + audio_pid.string() +
           "')\"; head -c 12800 /dev/zero";
  };
  const std::string stopped =
      "command convert failed: FFmpeg's audio process ended early: exit status 255";
  const Case cases[] = {
      {"half a frame, then a normal end", "head -c 32 /dev/zero", "exit 0", "null", 0},
      {"two frames, then an error", "head -c 128 /dev/zero; exit 3", "exit 0",
       "command convert failed: FFmpeg's video process ended with exit status 3", 2},
      {"one frame, then a signal", "head -c 64 /dev/zero; kill -KILL $$", "exit 0",
       "command convert failed: FFmpeg's video process ended with signal 9 (Killed)", 1},
      {"the audio process's exit status is not looked at", "head -c 128 /dev/zero", "exit 1",
       "null", 2},
      {"audio without end, ended by its closed pipe", "head -c 192 /dev/zero", "exec yes", "null",
       3},
      {"the audio process killed after one chunk", "head -c 192 /dev/zero",
       "head -c 2048 /dev/zero; kill -KILL $$",
       "command convert failed: FFmpeg's audio process ended with signal 9 (Killed)", 3},
      {"SIGTERM to the audio process mid-run", signal_audio("TERM"), real_audio, stopped, 1228},
      {"SIGINT to the audio process mid-run", signal_audio("INT"), real_audio, stopped, 1228},
      {"SIGQUIT to the audio process mid-run", signal_audio("QUIT"), real_audio, stopped, 1228},
      {"the output folder removed while the file is written",
       "head -c 64 /dev/zero; rm -r '" + out.string() + "'; head -c 64 /dev/zero", "exit 0",
       "command convert failed: the output file " + output.string() +
           " is gone: it or its folder was removed or moved during the conversion",
       std::nullopt},
      {"much on standard error, which nobody reads",
       "head -c 10000000 /dev/zero >&2; head -c 64 /dev/zero", "exit 0", "null", 1},
      {"missing FFmpeg", "", "",
       "command convert failed: posix_spawn <ffmpeg>: No such file or "
       "directory",
       0},
  };
  for (const auto& c : cases) {
    fs::create_directories(out);
    write_file(output, "an earlier conversion");
    fs::path program = folder_ / "ffmpeg";
    fs::remove(program);
    if (!c.video.empty()) {
      program = stand_in("ffmpeg", "case \" $* \" in *' s16le '*) " + c.audio + " ;; *) " +
                                       c.video + " ;; esac\n");
    }
    auto options = options_for(folder_ / "source.mkv");
    options.savePath = (out / "x.pxf").string();
    auto reply = reply_text(convert_using(options.view(), program));
    std::string expected = c.reply;
    if (auto at = expected.find("<ffmpeg>"); at != std::string::npos) {
      expected.replace(at, 8, program.string());
    }
    EXPECT_EQ(reply, expected) << c.what;
    if (c.records) {
      EXPECT_EQ(fs::file_size(output), *c.records * (kFrameBytes + 2048)) << c.what;
    } else {
      EXPECT_FALSE(fs::exists(output)) << c.what;
    }
  }
}

TEST_F(PxfConvertTest, FailuresBeforeFfmpegStartsOrBetweenItsTwoProcesses) {
  auto marker = folder_ / "started";
  auto program = stand_in("ffmpeg", "echo >> '" + marker.string() + "'\nexec yes\n");
  auto options = options_for(folder_ / "source.mkv");

  write_file(output(), "an earlier conversion");
  EXPECT_EQ(reply_text(convert_using(options.view(), Failure{"no executable path"})),
            "command convert failed: no executable path");
  EXPECT_EQ(fs::file_size(output()), 0u);
  EXPECT_FALSE(fs::exists(marker));

  // The audio process cannot start; the video process, which writes without end, is waited for.
  write_file(output(), "an earlier conversion");
  options.sampleRate = std::string("30720\0", 6);
  EXPECT_EQ(reply_text(convert_using(options.view(), program)),
            "command convert failed: start ffmpeg: argument 8 holds a NUL character");
  EXPECT_EQ(fs::file_size(output()), 0u);
  EXPECT_EQ(read_file(marker), "\n");

  // Places that cannot take the file. A FIFO without a reader would hold the open for ever, and a
  // device would take the records where no file keeps them.
  struct Place {
    std::string what;
    fs::path folder;
    std::string reply;
  };
  auto output_in = [](const fs::path& folder) { return (folder / "clip.pxf").string(); };
  const Place places[] = {
      {"no such folder", folder_ / "no such folder",
       "command convert failed: open " + output_in(folder_ / "no such folder") +
           ": No such file or directory"},
      {"a FIFO", folder_ / "fifo",
       "command convert failed: the output file " + output_in(folder_ / "fifo") +
           " is a FIFO, not a regular file"},
      {"a link to a device", folder_ / "device",
       "command convert failed: the output file " + output_in(folder_ / "device") +
           " is a character device, not a regular file"},
      {"a read-only file", folder_ / "read-only",
       "command convert failed: the output file " + output_in(folder_ / "read-only") +
           " is read-only"},
  };
  fs::create_directory(folder_ / "fifo");
  ASSERT_EQ(::mkfifo(output_in(folder_ / "fifo").c_str(), 0600), 0) << std::strerror(errno);
  fs::create_directory(folder_ / "device");
  fs::create_symlink("/dev/null", output_in(folder_ / "device"));
  // Kept also when the tests run as the superuser, who could write into it.
  fs::create_directory(folder_ / "read-only");
  write_file(output_in(folder_ / "read-only"), "an earlier conversion");
  ASSERT_EQ(::chmod(output_in(folder_ / "read-only").c_str(), 0444), 0) << std::strerror(errno);
  // FFmpeg should not start; should it, it ends at once rather than fill a file without end.
  program = stand_in("ffmpeg", "echo >> '" + marker.string() + "'\n");
  for (const auto& place : places) {
    options = options_for(folder_ / "source.mkv");
    options.savePath = (place.folder / "x.pxf").string();
    EXPECT_EQ(reply_text(convert_using(options.view(), program)), place.reply) << place.what;
    EXPECT_EQ(read_file(marker), "\n") << place.what << ": FFmpeg started";
  }
  EXPECT_EQ(fs::status(output_in(folder_ / "fifo")).type(), fs::file_type::fifo);
  EXPECT_EQ(read_file(output_in(folder_ / "read-only")), "an earlier conversion");
}

TEST_F(PxfConvertTest, ArgumentFaultsImpossibleBuffersAndTheSourceAsOutputTouchNoFile) {
  struct Case {
    std::string what;
    std::uint64_t video_frame_bytes;
    std::uint8_t depth;
    std::string output_name;
    std::uint64_t audio_frame_bytes;
    std::string reply;
  };
  const std::string argument = "invalid argument `options` of command convert: ";
  const std::string name = argument + "invalid value for field `outputName`: ";
  const Case cases[] = {
      {"zero-byte frames", 0, 10, "clip", 2048,
       argument + "invalid value: 0 for field `videoFrameBytes`, expected at least 1"},
      {"depth 17", 64, 17, "clip", 2048,
       argument + "invalid value: 17 for field `sampleBitDepth`, expected at most 16"},
      {"depth 255", 64, 255, "clip", 2048,
       argument + "invalid value: 255 for field `sampleBitDepth`, expected at most 16"},
      {"empty name", 64, 10, "", 2048, name + "an empty name"},
      {"dot", 64, 10, ".", 2048, name + "\".\" names no file"},
      {"dot dot", 64, 10, "..", 2048, name + "\"..\" names no file"},
      {"parent folder", 64, 10, "../clip", 2048, name + "a path separator in the name"},
      {"absolute", 64, 10, "/tmp/clip", 2048, name + "a path separator in the name"},
      {"frames too large for memory", std::uint64_t{1} << 62, 10, "clip", 2048,
       "command convert failed: not enough memory for records of 4611686018427387904 + 2048 "
       "bytes"},
      {"chunks too large for memory", 64, 10, "clip", UINT64_MAX,
       "command convert failed: not enough memory for records of 64 + 18446744073709551615 "
       "bytes"},
  };
  auto marker = folder_ / "started";
  auto program = stand_in("ffmpeg", "echo >> '" + marker.string() + "'\n");
  fs::create_directory(folder_ / "sub");
  write_file(output(), "an earlier conversion");
  for (const auto& c : cases) {
    auto options = options_for(folder_ / "source.mkv");
    options.savePath = (folder_ / "sub" / "x.pxf").string();
    options.videoFrameBytes = c.video_frame_bytes;
    options.sampleBitDepth = c.depth;
    options.outputName = c.output_name;
    options.audioFrameBytes = c.audio_frame_bytes;
    EXPECT_EQ(reply_text(convert_using(options.view(), program)), c.reply) << c.what;
    EXPECT_TRUE(fs::is_empty(folder_ / "sub")) << c.what;
  }
  // A source that is itself the output file would be emptied before FFmpeg reads it.
  fs::create_symlink(output(), folder_ / "link.mkv");
  for (const auto& source : {output(), folder_ / "link.mkv"}) {
    EXPECT_EQ(
        reply_text(convert_using(options_for(source).view(), program)),
        "command convert failed: the output file " + output().string() + " is the source video");
  }
  EXPECT_EQ(read_file(output()), "an earlier conversion");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(PxfConvertTest, WriteFailureIsReportedAfterBothProcessesEnded) {
  // Both processes write without end: the call can only end if it closes their pipes.
  auto program = stand_in("ffmpeg", "exec yes\n");
  auto options = options_for(folder_ / "source.mkv");
  FileSizeLimit limit(4 * (kFrameBytes + 2048));
  EXPECT_EQ(reply_text(convert_using(options.view(), program)),
            "command convert failed: write " + output().string() + ": File too large");
}

TEST_F(PxfConvertTest, FullFileSystemKeepsWhatWasWritten) {
  auto options = options_for(ramp_video("1", "1"));
  ASSERT_EQ(reply_text(convert_using(options.view(), real_ffmpeg())), "null");
  auto complete = read_file(output());

  fs::path small = folder_ / "small";
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  }
  // Unmounted however the test ends, so that the temporary folder can go.
  std::unique_ptr<const fs::path, void (*)(const fs::path*)> mounted(
      &small, [](const fs::path* path) { ::umount2(path->c_str(), MNT_DETACH); });
  options.savePath = (small / "x.pxf").string();
  auto reply = reply_text(convert_using(options.view(), real_ffmpeg()));
  ASSERT_TRUE(fs::exists(small / "clip.pxf"));
  auto partial = read_file(small / "clip.pxf");
  EXPECT_EQ(reply, "command convert failed: write " + (small / "clip.pxf").string() +
                       ": No space left on device");
  // Everything that fitted is there, and is what a complete conversion has at its start.
  EXPECT_GE(partial.size(), 12288u);
  EXPECT_LT(partial.size(), complete.size());
  EXPECT_EQ(partial, complete.substr(0, partial.size()));
}

}  // namespace

// Under AddressSanitizer an impossible allocation should fail as it does in the program, not end
// the test run.
extern "C" __attribute__((used)) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
