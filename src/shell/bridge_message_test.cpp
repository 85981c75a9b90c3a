/*
 * Unit tests of the bridge decoder. One test decodes a sample of each of the six request types and
 * checks the decoded values. Another feeds malformed messages that must all be refused with the
 * shared prefix. The last checks which event names pass and what shape dialog_reply gives for
 * zero, one and two paths.
 */
#include "bridge_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

TEST(BridgeMessage, DecodesEachRequestThePageSends) {
  auto command = decode_bridge_message(
      json::parse(R"({"type":"command","name":"output_name","args":{"path":"/v/a.mp4"}})"));
  ASSERT_TRUE(command.ok()) << command.error();
  const auto& call = std::get<CommandRequest>(command.value());
  EXPECT_EQ(call.name, "output_name");
  EXPECT_EQ(call.arguments, json({{"path", "/v/a.mp4"}}));

  auto open = decode_bridge_message(json::parse(
      R"({"type":"openFileDialog","filters":[{"name":"Videos","extensions":["mp4","mov"]}],)"
      R"("multiple":false,"directory":false})"));
  ASSERT_TRUE(open.ok()) << open.error();
  const auto& dialog = std::get<OpenDialogRequest>(open.value());
  ASSERT_EQ(dialog.filters.size(), 1U);
  EXPECT_EQ(dialog.filters[0].name, "Videos");
  EXPECT_EQ(dialog.filters[0].extensions, (std::vector<std::string>{"mp4", "mov"}));
  EXPECT_FALSE(dialog.multiple);

  auto save = decode_bridge_message(json::parse(
      R"({"type":"saveFileDialog","defaultPath":"clip","filters":[{"name":".pxf","extensions":["pxf"]}]})"));
  ASSERT_TRUE(save.ok()) << save.error();
  EXPECT_EQ(std::get<SaveDialogRequest>(save.value()).default_path, "clip");

  auto listen = decode_bridge_message(
      json::parse(R"({"type":"listen","event":"fs-change","windowLabel":null,"id":3})"));
  ASSERT_TRUE(listen.ok()) << listen.error();
  const auto& registration = std::get<ListenRequest>(listen.value());
  EXPECT_EQ(registration.event, "fs-change");
  EXPECT_FALSE(registration.window_label.has_value());
  EXPECT_EQ(registration.id, 3U);

  EXPECT_TRUE(std::holds_alternative<ShowWindowRequest>(
      decode_bridge_message(json::parse(R"({"type":"showWindow"})")).value()));
  EXPECT_EQ(std::get<UnlistenRequest>(
                decode_bridge_message(json::parse(R"({"type":"unlisten","id":3})")).value())
                .id,
            3U);
}

TEST(BridgeMessage, RefusesMalformedRequests) {
  // Each case breaks one rule: not an object, no type, an unknown type, a missing name, array
  // args, a filter without extensions, a numeric extension, a string flag, a numeric defaultPath,
  // a bad or empty event name, a negative id, a numeric label, and a missing id.
  const char* cases[] = {
      R"(null)",
      R"("showWindow")",
      R"({})",
      R"({"type":"reload"})",
      R"({"type":"command"})",
      R"({"type":"command","name":"watch","args":["/v/a.mp4"]})",
      R"({"type":"openFileDialog","filters":[{"name":"Videos"}]})",
      R"({"type":"openFileDialog","filters":[{"name":"Videos","extensions":[4]}]})",
      R"({"type":"openFileDialog","multiple":"yes"})",
      R"({"type":"saveFileDialog","defaultPath":5})",
      R"({"type":"listen","event":"fs change","id":1})",
      R"({"type":"listen","event":"","id":1})",
      R"({"type":"listen","event":"fs-change","id":-1})",
      R"({"type":"listen","event":"fs-change","windowLabel":4,"id":1})",
      R"({"type":"unlisten"})",
  };
  for (const char* text : cases) {
    // json::parse throws on bad text, so every case must be valid JSON and the refusal must come
    // from the decoder itself.
    auto decoded = decode_bridge_message(json::parse(text));
    EXPECT_FALSE(decoded.ok()) << text;
    if (!decoded.ok()) {
      EXPECT_TRUE(decoded.error().starts_with("invalid shell request: ")) << decoded.error();
    }
  }
}

TEST(BridgeMessage, EventNamesAndDialogReplies) {
  for (const char* name : {"fs-change", "a/b:c_d", "Event9"}) {
    EXPECT_TRUE(is_valid_event_name(name)) << name;
  }
  // The third name fails at its quote character, and "é" fails because its bytes are not ASCII
  // letters.
  for (const char* name : {"", "fs change", "x\");alert(1)//", "é"}) {
    EXPECT_FALSE(is_valid_event_name(name)) << name;
  }
  EXPECT_EQ(dialog_reply({}, false), json(nullptr));
  EXPECT_EQ(dialog_reply({"/a"}, false), json("/a"));
  // One path with multiple set still comes back as an array.
  EXPECT_EQ(dialog_reply({"/a"}, true), json::array({"/a"}));
  EXPECT_EQ(dialog_reply({"/a", "/b"}, false), json::array({"/a", "/b"}));
}

}  // namespace
