/*
 * Tests the command handler through dispatch_command for whole calls, decode_argument for single
 * arguments, and run_guarded and reply_command for how failures and replies are contained. Most
 * tests build a CommandCall whose reply route records into a local, so they see only replies given
 * before dispatch_command returns. The watch test instead waits on a promise that the route sets
 * from another thread. Failure texts are compared whole and exactly, so any change to a key, a
 * command name or a reason wording shows up here.
 */
#include "command_table.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using nlohmann::json;

// Dispatches one call and returns the reply it was answered with before dispatch returned.
std::optional<CommandReply> dispatch(std::string name, json arguments) {
  // Stays empty when no reply arrived before dispatch_command returned; failure_text then reports
  // "<no reply>".
  std::optional<CommandReply> recorded;
  // Name and arguments are moved into the call; the last field is the reply route, here a lambda
  // that stores the reply in recorded.
  CommandCall call{std::move(name), std::move(arguments), nullptr,
                   [&](CommandReply reply) { recorded = std::move(reply); }};
  dispatch_command(std::move(call));
  return recorded;
}

// Turns any reply into one comparable string: the error text itself, or a marker holding the
// success JSON in compact form, so a reply of the wrong kind still prints in the assertion
// message; a success of "out" becomes <success "out">.
std::string failure_text(const std::optional<CommandReply>& reply) {
  if (!reply) {
    return "<no reply>";
  }
  const auto* error = std::get_if<CommandError>(&*reply);
  return error != nullptr ? error->text : "<success " + std::get<json>(*reply).dump() + ">";
}

// nlohmann::json's default object is a std::map, so keys sort by byte value ("B" is 0x42, before
// "a" at 0x61), and parsing keeps the last value of a repeated key, which leaves six members as
// five.
TEST(ArgumentObject, KeysInAscendingByteOrderAndTheLastRepeatWins) {
  // The decoders rely on both: failures come in key order, and a repeated key has one value.
  const json parsed = json::parse(R"({"b": 1, "a": 2, "\u00e9": 3, "B": 4, "z": 5, "a": 6})");
  std::string keys;
  for (const auto& [key, value] : parsed.items()) {
    keys += key + ",";
  }
  EXPECT_EQ(keys, "B,a,b,z,\xC3\xA9,");  // é (0xC3 0xA9) sorts after every ASCII byte
  EXPECT_EQ(parsed.size(), 5u);
  EXPECT_EQ(parsed.at("a"), 6);
}

// Each expected text is "command " + name + " not found" with the name untouched: spaces, case,
// quotes and backslashes survive, and a name that only starts like a known one ("watchx") or is
// not a command ("output") is still unknown.
TEST(DispatchCommand, UnknownNamesAreAnsweredWithTheNameAsReceived) {
  const struct {
    std::string name;
    std::string text;
  } cases[] = {
      {"Convert", "command Convert not found"},
      {"convert ", "command convert  not found"},
      {" convert", "command  convert not found"},
      {"", "command  not found"},
      {"watchx", "command watchx not found"},
      {"output", "command output not found"},
      {"\"quoted\\\"", "command \"quoted\\\" not found"},
  };
  for (const auto& c : cases) {
    // The arguments are not looked at: an array is no argument object at all.
    EXPECT_EQ(failure_text(dispatch(c.name, json::array({1, 2}))), c.text) << c.name;
  }
}

// Rows cover a missing key (empty object, an array instead of an object, a key that differs only
// in case), each JSON type offered where a path string is wanted, and three Options failures:
// null, an object lacking its path field, and an array of the wrong length.
TEST(DispatchCommand, ArgumentFailuresNameKeyCommandAndReason) {
  const struct {
    std::string name;
    json arguments;
    std::string text;
  } cases[] = {
      {"output_name", json::object(),
       "invalid argument `path` of command output_name: missing required key"},
      {"output_name", json::array({"/a.mp4"}),
       "invalid argument `path` of command output_name: missing required key"},
      {"output_name",
       {{"Path", "/a.mp4"}},
       "invalid argument `path` of command output_name: missing required key"},
      {"metadata",
       {{"path", 5}},
       "invalid argument `path` of command metadata: invalid type: the number 5, expected a path "
       "string"},
      {"metadata",
       {{"path", nullptr}},
       "invalid argument `path` of command metadata: invalid type: null, expected a path string"},
      {"metadata",
       {{"path", true}},
       "invalid argument `path` of command metadata: invalid type: the boolean true, expected a "
       "path string"},
      {"metadata",
       {{"path", json::array()}},
       "invalid argument `path` of command metadata: invalid type: an array, expected a path "
       "string"},
      {"metadata",
       {{"path", json::object()}},
       "invalid argument `path` of command metadata: invalid type: an object, expected a path "
       "string"},
      {"convert", json::object(),
       "invalid argument `options` of command convert: missing required key"},
      {"convert",
       {{"options", nullptr}},
       "invalid argument `options` of command convert: invalid type: null, expected an Options "
       "record (an object, or an array of nine values)"},
      {"convert_avi",
       {{"options", json::object()}},
       "invalid argument `options` of command convert_avi: missing field `path`"},
      {"convert_mini_avi",
       {{"options", json::array()}},
       "invalid argument `options` of command convert_mini_avi: invalid length 0, expected nine "
       "elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_text(dispatch(c.name, c.arguments)), c.text)
        << c.name << " " << c.arguments.dump();
  }
}

// The extra key "zz" is ignored, so decoding reads only its own key; the expected names show the
// directory and extension dropped and the parentheses removed, and an empty path yielding "out".
TEST(DispatchCommand, SynchronousCommandsAnswerBeforeReturning) {
  auto reply = dispatch("output_name", {{"path", "/videos/My Clip (final).mp4"}, {"zz", nullptr}});
  ASSERT_TRUE(reply && std::holds_alternative<json>(*reply)) << failure_text(reply);
  EXPECT_EQ(std::get<json>(*reply), "My Clip final");

  auto empty = dispatch("output_name", {{"path", ""}});
  ASSERT_TRUE(empty && std::holds_alternative<json>(*empty)) << failure_text(empty);
  EXPECT_EQ(std::get<json>(*empty), "out");

  // metadata answers with success even for a path that does not exist, so only the name is
  // checked.
  auto described = dispatch("metadata", {{"path", "/no/such/dir/clip.mp4"}});
  ASSERT_TRUE(described && std::holds_alternative<json>(*described)) << failure_text(described);
  EXPECT_EQ(std::get<json>(*described).at("name"), "clip.mp4");
}

TEST(DispatchCommand, EachConversionReachesItsOwnBody) {
  // The options decode; only the body refuses the empty name, and it names its own command, so a
  // row that carried another command's body would answer with the other name.
  const json options = json::array({"/in.mp4", "/out/x", "", "s", "10", 12288, 10, "10000", 2048});
  for (const std::string name : {"convert", "convert_avi", "convert_mini_avi"}) {
    EXPECT_EQ(failure_text(dispatch(name, {{"options", options}})),
              "invalid argument `options` of command " + name +
                  ": invalid value for field `outputName`: an empty name")
        << name;
  }
}

TEST(DecodeArgument, PathIsTheParsedTextItself) {
  // The page's message carries the backslashes escaped; the parsed text holds single ones.
  CommandCall call{"metadata", json::parse(R"({"path": "C:\\Videos\\ clip.mp4 "})"), nullptr, {}};
  auto decoded = decode_argument(call, "path", ArgumentType::kPathString);
  ASSERT_TRUE(decoded) << decoded.error();
  const auto path = std::get<std::string_view>(decoded.value());
  EXPECT_EQ(path, "C:\\Videos\\ clip.mp4 ");
  // The same data pointer proves the decoded path is a view into the call's own JSON string, so it
  // is valid only while call.arguments lives and is unchanged.
  EXPECT_EQ(path.data(), call.arguments.at("path").get_ref<const std::string&>().data());
}

TEST(DecodeArgument, OptionsAreDecodedFromTheirKey) {
  CommandCall call{"convert",
                   json::parse(R"({"options": ["C:\\in.mp4", "/o.pxf", "o", "s", "10", 12288, 10,
                                   "10000", 2048], "other": 1})"),
                   nullptr,
                   {}};
  // Only the options key is read; the extra "other" member does not make decoding fail, and the
  // first and ninth array values land in path and audioFrameBytes.
  auto decoded = decode_argument(call, "options", ArgumentType::kOptions);
  ASSERT_TRUE(decoded) << decoded.error();
  const auto& options = std::get<Options>(decoded.value());
  EXPECT_EQ(options.path, "C:\\in.mp4");
  EXPECT_EQ(options.audioFrameBytes, 2048u);
}

// The route runs on another thread, so it passes its thread id back through a promise; the test
// waits up to ten seconds, then checks that the answering thread differs from the dispatching one,
// and the empty arguments make the answer an error.
TEST(DispatchCommand, WatchIsHandedToATaskThatAnswersLater) {
  std::promise<std::thread::id> replied_on;
  CommandCall call{"watch", json::object(), nullptr, [&](CommandReply reply) {
                     EXPECT_TRUE(std::holds_alternative<CommandError>(reply));
                     replied_on.set_value(std::this_thread::get_id());
                   }};
  auto answered = replied_on.get_future();
  dispatch_command(std::move(call));
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(answered.get(), std::this_thread::get_id());
}

// run_guarded calls the body and turns any exception into a CommandError prefixed "command <name>
// failed: ": std::bad_alloc reads "out of memory", any other std::exception gives its what(),
// anything else "an unknown error"; a normal return passes through.
TEST(RunGuarded, ExceptionsBecomeFailureReplies) {
  auto failure = [](auto body) {
    CommandReply reply = run_guarded("convert", body);
    const auto* error = std::get_if<CommandError>(&reply);
    return error != nullptr ? error->text : "<success>";
  };
  EXPECT_EQ(failure([]() -> CommandReply { throw std::bad_alloc(); }),
            "command convert failed: out of memory");
  EXPECT_EQ(failure([]() -> CommandReply { throw std::runtime_error("disk on fire"); }),
            "command convert failed: disk on fire");
  EXPECT_EQ(failure([]() -> CommandReply { throw 7; }), "command convert failed: an unknown error");
  EXPECT_EQ(failure([]() -> CommandReply { return json(nullptr); }), "<success>");
}

// The route counts its calls and then throws; reply_command swallows the throw, and the second
// reply on the same call never reaches the route, so replies stays at 1.
TEST(ReplyCommand, AnsweredOnceAndARouteThatThrowsStopsThere) {
  int replies = 0;
  CommandCall call{"output_name", json::object(), nullptr, [&](CommandReply) {
                     ++replies;
                     throw std::bad_alloc();
                   }};
  EXPECT_NO_THROW(reply_command(call, json(nullptr)));
  EXPECT_NO_THROW(reply_command(call, json(nullptr)));
  EXPECT_EQ(replies, 1);

  // The handler as a whole lets nothing out either.
  CommandCall failing{"output_name", {{"path", "/a.mp4"}}, nullptr, [](CommandReply) {
                        throw std::runtime_error("window gone");
                      }};
  EXPECT_NO_THROW(dispatch_command(std::move(failing)));
}

}  // namespace
