/*
 * Tests AVI conversion for the convert_avi and convert_mini_avi families, using the real FFmpeg
 * and shell scripts written into the fixture's folder. Each test builds options whose output is
 * outputName with ".avi" in the folder of savePath. It then checks the reply text, the arguments
 * FFmpeg received and what is left on disk. The earlier output must go, the file named by savePath
 * must stay untouched, and nothing may be removed when a name is invalid or the output is the
 * source.
 */
#include "avi_convert.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "conversion_fixture.hpp"
#include "executable_path.hpp"

namespace {

// One second of red 320×180 video at 30 frames per second and a 440 Hz tone, made once by the real
// FFmpeg with lossless codecs and reused by later runs.
fs::path avi_source() {
  return generated_video(
      "avi-source.mkv", {"-f", "lavfi", "-i", "color=c=red:s=320x180:r=30:d=1", "-f", "lavfi", "-i",
                         "sine=f=440:r=44100:d=1", "-c:v", "ffv1", "-c:a", "pcm_s16le"});
}

// Gives one line per stream with its fields joined by "|" and no prefix, the form the expected
// strings in the first test spell out.
std::string probe_streams(const fs::path& file) {
  return run_program(ORLIN_TEST_FFPROBE, {"-v", "error", "-show_entries",
                                          "stream=codec_name,width,height,sample_rate,channels",
                                          "-of", "compact=p=0", file.string()});
}

class AviConvertTest : public ConversionTest {
 protected:
  // savePath only picks the folder: with outputName "clip" the output is clip.avi, never x.avi.
  TestOptions options_for(const fs::path& source) {
    TestOptions options;
    options.path = source.string();
    options.savePath = (folder_ / "x.avi").string();
    options.scale = "scale=216:135";
    return options;
  }
  fs::path output() const { return folder_ / "clip.avi"; }
};

TEST_F(AviConvertTest, WritesMjpegAtTheFilterSizeAndUnsigned8BitMonoAudio) {
  struct Case {
    std::string command;
    std::string scale;
    std::string video;
    bool earlier_is_fifo;  // an earlier output that is a FIFO is removed like a file
  };
  const Case cases[] = {
      {"convert_avi", "scale=216:135", "codec_name=mjpeg|width=216|height=135\n", false},
      {"convert_mini_avi", "scale=64:64", "codec_name=mjpeg|width=64|height=64\n", false},
      {"convert_avi", "scale=216:135", "codec_name=mjpeg|width=216|height=135\n", true},
  };
  // The commands as the page calls them, with FFmpeg beside the executable.
  determine_executable_path();
  for (const auto& c : cases) {
    // Cleared first so that each case alone decides what stands at the output's place.
    fs::remove(output());
    if (c.earlier_is_fifo) {
      // With no reader, opening this FIFO for writing would block, so the case passes only if the
      // conversion removes it as it would a plain file.
      ASSERT_EQ(::mkfifo(output().c_str(), 0600), 0) << std::strerror(errno);
    } else {
      write_file(output(), "an earlier conversion");
    }
    // The file chosen in the save dialog must come through untouched; this is checked after the
    // conversion.
    write_file(folder_ / "x.avi", "the file named in the save dialog");
    auto options = options_for(avi_source());
    options.scale = c.scale;
    // Only the text after the last dot is replaced: "clip.take2" yields clip.avi, which is where
    // probe_streams looks.
    options.outputName = "clip.take2";
    EXPECT_EQ(reply_text(call_command(c.command, {{"options", options.json()}})), "null");
    // The audio is always unsigned 8-bit mono at 10000 Hz, whatever the source's 44100 Hz and the
    // options' sample rate of "30720".
    EXPECT_EQ(probe_streams(output()), c.video + "codec_name=pcm_u8|sample_rate=10000|channels=1\n")
        << c.command << (c.earlier_is_fifo ? " over a FIFO" : "");
    EXPECT_EQ(read_file(folder_ / "x.avi"), "the file named in the save dialog");
  }
}

TEST_F(AviConvertTest, SourceThatFfmpegCannotReadIsAnErrorAndLeavesNoOutput) {
  write_file(output(), "an earlier conversion");
  auto source = folder_ / "missing.mkv";
  auto reply =
      reply_text(convert_to_avi_using(kAviFamily, options_for(source).view(), real_ffmpeg()));
  // The reply carries FFmpeg's exit status and its last line on standard error.
  EXPECT_EQ(reply, "command convert_avi failed: FFmpeg ended with exit status 1: " +
                       source.string() + ": No such file or directory");
  // The earlier output is removed before FFmpeg runs, so a failed conversion leaves no output at
  // all.
  EXPECT_FALSE(fs::exists(output()));
}

TEST_F(AviConvertTest, ArgumentListsDifferOnlyInTheBitRate) {
  // Writes each argument followed by a NUL into "arguments", then creates an empty output so that
  // the conversion finds one.
  auto program =
      stand_in("ffmpeg", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + folder_.string() +
                             "/arguments'\n: > '" + output().string() + "'\n");
  // Quotes, a backslash and a space in the path check that arguments reach FFmpeg unchanged, with
  // no shell quoting in between.
  auto options = options_for(folder_ / "my \"odd\" video\\name.mkv");
  options.scale = "scale=64:64,drawtext=text='a b'";
  // None of these shape the list: an empty frame rate becomes an empty "-r" argument, "-ar" stays
  // "10000", and the depth and byte counts appear nowhere.
  options.frameRate = "";
  options.sampleRate = "44100";
  options.sampleBitDepth = 3;
  options.videoFrameBytes = 1;
  options.audioFrameBytes = 7;
  // Builds the expected list joined by NULs as the script writes it. For each family only the bit
  // rate differs, given to both -b:v and -maxrate, while -bufsize stays "64k".
  auto expected = [&](const std::string& bit_rate) {
    std::vector<std::string> list = {
        "-i",      options.path, "-r",     "",         "-vf", options.scale, "-b:v",
        bit_rate,  "-maxrate",   bit_rate, "-bufsize", "64k", "-c:v",        "mjpeg",
        "-acodec", "pcm_u8",     "-ar",    "10000",    "-ac", "1",           output().string()};
    std::string text;
    for (const auto& argument : list) {
      text += argument + '\0';
    }
    return text;
  };
  for (const auto* family : {&kAviFamily, &kMiniAviFamily}) {
    ASSERT_EQ(reply_text(convert_to_avi_using(*family, options.view(), program)), "null");
    EXPECT_EQ(read_file(folder_ / "arguments"), expected(std::string(family->bit_rate)))
        << family->command;
  }
}

TEST_F(AviConvertTest, HowFfmpegEndsDecidesTheReply) {
  // In a folder of its own, which a stand-in can remove.
  const fs::path out = folder_ / "out";
  const fs::path output = out / "clip.avi";
  const std::string writes_output = "printf 'RIFF' > '" + output.string() + "'\n";
  struct Case {
    std::string what;
    std::string body;  // empty: no program at all
    std::string reply;
  };
  // In order, the cases check: 5000000 bytes on each stream are drained without stalling; trailing
  // blank and space-only lines are skipped to find the last words; a carriage return ends a line,
  // so "frame=2" is last; invalid UTF-8 becomes U+FFFD (EF BF BD); and a signal is named.
  const Case cases[] = {
      {"much output on both streams, some not UTF-8",
       writes_output + "yes \"$(printf 'bad \\377\\376 bytes')\" | head -c 5000000 >&2\n" +
           "head -c 5000000 /dev/zero\n",
       "null"},
      {"an error with its last words", "printf 'first line\\nlast words\\n\\n  \\n' >&2\nexit 2\n",
       "command convert_avi failed: FFmpeg ended with exit status 2: last words"},
      {"progress lines end with a carriage return", "printf 'frame=1\\rframe=2\\r' >&2\nexit 1\n",
       "command convert_avi failed: FFmpeg ended with exit status 1: frame=2"},
      {"last words that are not UTF-8", "printf 'bad \\377 byte' >&2\nexit 1\n",
       "command convert_avi failed: FFmpeg ended with exit status 1: bad \xEF\xBF\xBD byte"},
      {"a signal", "kill -KILL $$\n",
       "command convert_avi failed: FFmpeg ended with signal 9 (Killed)"},
      {"the output folder removed while FFmpeg writes",
       "exec 3> '" + output.string() + "'\nprintf 'RIFF' >&3\nrm -r '" + out.string() +
           "'\nprintf 'more' >&3\n",
       "command convert_avi failed: the output file " + output.string() +
           " is gone: it or its folder was removed or moved during the conversion"},
      {"missing FFmpeg", "",
       "command convert_avi failed: posix_spawn <ffmpeg>: No such file or directory"},
  };
  auto options = options_for(avi_source());
  options.savePath = (out / "x.avi").string();
  for (const auto& c : cases) {
    // Made again for each case, since one case removes it.
    fs::create_directories(out);
    write_file(output, "an earlier conversion");
    fs::path program = folder_ / "ffmpeg";
    // Left absent for the missing-FFmpeg case; other cases write their script in its place.
    fs::remove(program);
    if (!c.body.empty()) {
      program = stand_in("ffmpeg", c.body);
    }
    std::string expected = c.reply;
    if (auto at = expected.find("<ffmpeg>"); at != std::string::npos) {
      // 8 is the length of "<ffmpeg>", which is swapped for the real path of the program.
      expected.replace(at, 8, program.string());
    }
    EXPECT_EQ(reply_text(convert_to_avi_using(kAviFamily, options.view(), program)), expected)
        << c.what;
    // The output may be absent or new, but the earlier content must never survive.
    EXPECT_FALSE(fs::exists(output) && read_file(output) == "an earlier conversion")
        << c.what << ": the earlier output is still there";
  }
  write_file(output, "an earlier conversion");
  // A Failure in place of a program path is reported as it is, and the earlier output is still
  // removed.
  EXPECT_EQ(reply_text(convert_to_avi_using(kMiniAviFamily, options.view(),
                                            Failure{"no executable path"})),
            "command convert_mini_avi failed: no executable path");
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(AviConvertTest, OutputThatCannotBeRemovedStaysAsItWas) {
  auto program = stand_in("ffmpeg", "exit 0\n");
  // A folder at the output's place cannot be removed as a file; the script exits 0, so the reply
  // is null and the folder's content is kept.
  fs::create_directory(output());
  write_file(output() / "inside", "kept");
  EXPECT_EQ(reply_text(convert_to_avi_using(kAviFamily, options_for(avi_source()).view(), program)),
            "null");
  EXPECT_EQ(read_file(output() / "inside"), "kept");
  fs::remove_all(output());

  // A read-only file is not removed; the real FFmpeg, asked on its null standard input whether to
  // overwrite it, declines. Kept also when the tests run as the superuser.
  for (const auto* family : {&kAviFamily, &kMiniAviFamily}) {
    write_file(output(), "an earlier conversion");
    ASSERT_EQ(::chmod(output().c_str(), 0444), 0) << std::strerror(errno);
    EXPECT_EQ(
        reply_text(convert_to_avi_using(*family, options_for(avi_source()).view(), real_ffmpeg())),
        "null")
        << family->command;
    EXPECT_EQ(read_file(output()), "an earlier conversion") << family->command;
    fs::remove(output());
  }

  // A NUL in the name: nothing is removed in its place (a path cut at the NUL would name "cl").
  write_file(folder_ / "cl.avi", "kept");
  write_file(folder_ / "cl", "kept");
  auto options = options_for(avi_source());
  // A five-character name with a NUL inside. The output path is the 21st and last argument of the
  // list, so the start fails there.
  options.outputName = std::string("cl\0ip", 5);
  EXPECT_EQ(reply_text(convert_to_avi_using(kAviFamily, options.view(), program)),
            "command convert_avi failed: start ffmpeg: argument 21 holds a NUL character");
  EXPECT_EQ(read_file(folder_ / "cl"), "kept");
  EXPECT_EQ(read_file(folder_ / "cl.avi"), "kept");
}

TEST_F(AviConvertTest, NamesOutsideTheFolderOrTheSourceAsOutputTouchNoFile) {
  // The script appends a line on each start, so the marker's absence at the end proves FFmpeg
  // never started.
  auto marker = folder_ / "started";
  auto program = stand_in("ffmpeg", "echo >> '" + marker.string() + "'\n");
  write_file(output(), "an earlier conversion");
  // "..avi" is what the name ".." followed by ".avi" would give; it must be kept.
  write_file(folder_ / "..avi", "an earlier conversion");
  const std::string prefix =
      "invalid argument `options` of command convert_mini_avi: invalid value for field "
      "`outputName`: ";
  const std::pair<std::string, std::string> cases[] = {
      {"", "an empty name"},
      {".", "\".\" names no file"},
      {"..", "\"..\" names no file"},
      {"../clip", "a path separator in the name"},
  };
  for (const auto& [name, reason] : cases) {
    auto options = options_for(avi_source());
    options.savePath = (folder_ / "sub" / "x.avi").string();
    options.outputName = name;
    EXPECT_EQ(reply_text(convert_to_avi_using(kMiniAviFamily, options.view(), program)),
              prefix + reason)
        << name;
  }
  // A source that is itself the output file would be removed before FFmpeg reads it.
  EXPECT_EQ(reply_text(convert_to_avi_using(kMiniAviFamily, options_for(output()).view(), program)),
            "command convert_mini_avi failed: the output file " + output().string() +
                " is the source video");
  EXPECT_EQ(read_file(output()), "an earlier conversion");
  EXPECT_EQ(read_file(folder_ / "..avi"), "an earlier conversion");
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
