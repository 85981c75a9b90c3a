/*
 * Tests decoding of the options record in both object and array form: which keys are fields, that
 * text fields come out as views into the parsed json rather than copies, the integer limits of
 * each number field, the exact failure text for each rule, and the order in which failures are
 * reported.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

// A record that passes every rule. Tests parse it and overwrite one key, so any failure comes from
// that key alone.
const char* const kValidObject = R"({
  "path": "C:\\Videos\\in.mp4", "savePath": "/out/x.pxf", "outputName": "x",
  "scale": "scale=96:64", "frameRate": "10", "videoFrameBytes": 12288, "sampleBitDepth": 10,
  "sampleRate": "10000", "audioFrameBytes": 2048})";

// The same values in kFields order, so element i holds the field that options_field_index maps to
// i.
const char* const kValidArray =
    R"(["C:\\Videos\\in.mp4", "/out/x.pxf", "x", "scale=96:64", "10", 12288, 10, "10000", 2048])";

// The text fields are compared as views, so the parsed json they point into must still be alive
// here.
void expect_valid_record(const Options& o) {
  EXPECT_EQ(o.path, "C:\\Videos\\in.mp4");  // the escapes are resolved: single backslashes
  EXPECT_EQ(o.savePath, "/out/x.pxf");
  EXPECT_EQ(o.outputName, "x");
  EXPECT_EQ(o.scale, "scale=96:64");
  EXPECT_EQ(o.frameRate, "10");
  EXPECT_EQ(o.videoFrameBytes, 12288u);
  EXPECT_EQ(o.sampleBitDepth, 10u);
  EXPECT_EQ(o.sampleRate, "10000");
  EXPECT_EQ(o.audioFrameBytes, 2048u);
}

// The marker "<decoded>" equals no expected reason, so a value that is wrongly accepted fails the
// comparison instead of passing silently.
std::string reason_of(const json& value) {
  auto decoded = decode_options(value);
  return decoded ? "<decoded>" : decoded.error();
}

// Keys match byte for byte only, so a case change, trailing space, prefix, longer key, or the
// record's own key "options" all give kOptionsFieldCount.
TEST(OptionsFieldIndex, ExactKeysOnly) {
  const char* const keys[] = {"path",           "savePath",   "outputName",
                              "scale",          "frameRate",  "videoFrameBytes",
                              "sampleBitDepth", "sampleRate", "audioFrameBytes"};
  for (std::size_t i = 0; i < kOptionsFieldCount; ++i) {
    EXPECT_EQ(options_field_index(keys[i]), i) << keys[i];
  }
  for (const char* other : {"", "SavePath", "path ", "pat", "audioFrameBytesX", "options"}) {
    EXPECT_EQ(options_field_index(other), kOptionsFieldCount) << other;
  }
}

// The path's data pointer must equal the pointer of the string held inside the parsed json,
// because set_field assigns from get_ref and makes no copy.
TEST(DecodeOptions, BothFormsGiveTheSameRecordOfViews) {
  for (const char* text : {kValidObject, kValidArray}) {
    const json value = json::parse(text);
    auto decoded = decode_options(value);
    ASSERT_TRUE(decoded) << decoded.error();
    expect_valid_record(decoded.value());
    // A view into the argument object, not a copy.
    const json& path = value.is_object() ? value.at("path") : value.at(0);
    EXPECT_EQ(decoded.value().path.data(), path.get_ref<const std::string&>().data());
  }
}

// decode_object skips a key that options_field_index does not know before set_field sees it. A key
// differing from a field only in case may therefore hold any value.
TEST(DecodeOptions, UnknownKeysAreIgnoredWhateverTheirValue) {
  json value = json::parse(kValidObject);
  value["Path"] = json::array();
  value["zzz"] = nullptr;
  value["savepath"] = 5;
  auto decoded = decode_options(value);
  ASSERT_TRUE(decoded) << decoded.error();
  expect_valid_record(decoded.value());
}

// Empty strings still count as set. The number fields take 0 and 18446744073709551615, the largest
// uint64, and sampleBitDepth takes 0 and 255, both ends of its 8-bit range.
TEST(DecodeOptions, EmptyTextsAndIntegerLimitsDecode) {
  json value = json::parse(kValidObject);
  for (const char* key : {"path", "savePath", "outputName", "scale", "frameRate", "sampleRate"}) {
    value[key] = "";
  }
  value["videoFrameBytes"] = json::parse("18446744073709551615");
  value["audioFrameBytes"] = json::parse("0");
  for (const char* depth : {"0", "255"}) {
    value["sampleBitDepth"] = json::parse(depth);
    auto decoded = decode_options(value);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded.value().path, "");
    EXPECT_EQ(decoded.value().videoFrameBytes, 18446744073709551615u);
    EXPECT_EQ(decoded.value().audioFrameBytes, 0u);
    EXPECT_EQ(decoded.value().sampleBitDepth, std::stoul(depth));
  }
}

// A fraction, an exponent, or an integer outside the 64-bit ranges is held as a float. Such a
// value fails as the wrong type and is printed in float form, so 2e3 shows as 2000.0. A negative
// integer, or one above the field's maximum such as 256 for the depth, fails as an invalid value.
TEST(DecodeOptions, ValuesThatBreakTheTypeRules) {
  const struct {
    const char* key;
    const char* value;  // JSON text, parsed as the page's message would be
    const char* reason;
  } cases[] = {
      {"frameRate", "30", "invalid type: the number 30 for field `frameRate`, expected a string"},
      {"path", "null", "invalid type: null for field `path`, expected a string"},
      {"scale", "[]", "invalid type: an array for field `scale`, expected a string"},
      {"videoFrameBytes", "12288.0",
       "invalid type: the number 12288.0 for field `videoFrameBytes`, expected an unsigned 64-bit "
       "integer"},
      {"videoFrameBytes", "2e3",
       "invalid type: the number 2000.0 for field `videoFrameBytes`, expected an unsigned 64-bit "
       "integer"},
      {"videoFrameBytes", "-1",
       "invalid value: -1 for field `videoFrameBytes`, expected an unsigned 64-bit integer"},
      {"audioFrameBytes", "18446744073709551616",
       "invalid type: the number 1.8446744073709552e+19 for field `audioFrameBytes`, expected an "
       "unsigned 64-bit integer"},
      {"audioFrameBytes", "-9223372036854775809",
       "invalid type: the number -9.223372036854776e+18 for field `audioFrameBytes`, expected an "
       "unsigned 64-bit integer"},
      {"audioFrameBytes", "\"2048\"",
       "invalid type: the string \"2048\" for field `audioFrameBytes`, expected an unsigned 64-bit "
       "integer"},
      {"audioFrameBytes", "true",
       "invalid type: the boolean true for field `audioFrameBytes`, expected an unsigned 64-bit "
       "integer"},
      {"sampleBitDepth", "256",
       "invalid value: 256 for field `sampleBitDepth`, expected an unsigned 8-bit integer"},
      {"sampleBitDepth", "-1",
       "invalid value: -1 for field `sampleBitDepth`, expected an unsigned 8-bit integer"},
      {"sampleBitDepth", "10.5",
       "invalid type: the number 10.5 for field `sampleBitDepth`, expected an unsigned 8-bit "
       "integer"},
  };
  for (const auto& c : cases) {
    json object = json::parse(kValidObject);
    object[c.key] = json::parse(c.value);
    EXPECT_EQ(reason_of(object), c.reason) << c.key << " = " << c.value;
    // The array form applies the same rules.
    json array = json::parse(kValidArray);
    // options_field_index gives the array slot for the key, which matches kValidArray's order.
    array[options_field_index(c.key)] = json::parse(c.value);
    EXPECT_EQ(reason_of(array), c.reason) << "array: " << c.key << " = " << c.value;
  }
}

// An object reports its first bad entry in ascending key order, so audioFrameBytes comes before
// videoFrameBytes. Only then does it report the first absent field in kFields order, which is why
// both {} and {scale, frameRate} name path. An array checks its elements before its length.
TEST(DecodeOptions, FailureOrderAndShape) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"null",
       "invalid type: null, expected an Options record (an object, or an array of nine values)"},
      {"\"x\"",
       "invalid type: the string \"x\", expected an Options record (an object, or an array of nine "
       "values)"},
      {"{}", "missing field `path`"},
      {"[]", "invalid length 0, expected nine elements"},
      // Entry failures come in ascending key order, before absent fields.
      {R"({"videoFrameBytes": "v", "audioFrameBytes": "a"})",
       "invalid type: the string \"a\" for field `audioFrameBytes`, expected an unsigned 64-bit "
       "integer"},
      {R"({"scale": 5})", "invalid type: the number 5 for field `scale`, expected a string"},
      {R"({"scale": "s", "frameRate": "f"})", "missing field `path`"},
      {R"(["p", "s", "o", "c", "f", 1, 2, "r"])", "invalid length 8, expected nine elements"},
      {R"(["p", "s", "o", "c", "f", 1, 2, "r", 3, "extra"])",
       "invalid length 10, expected fewer elements"},
      {R"(["p", 1, "o", "c", "f", 1, 2, "r", 3, "extra"])",
       "invalid type: the number 1 for field `savePath`, expected a string"},
      // An array too short fails on its length only after its elements have passed.
      {R"(["p", 1])", "invalid type: the number 1 for field `savePath`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason_of(json::parse(c.text)), c.reason) << c.text;
  }

  // The renamed key is ignored as unknown, leaving savePath unset.
  json renamed = json::parse(kValidObject);
  renamed["SavePath"] = renamed["savePath"];
  renamed.erase("savePath");
  EXPECT_EQ(reason_of(renamed), "missing field `savePath`");
}

TEST(DecodeOptions, RepeatedKeyDecodesWithItsLastValue) {
  std::string text = kValidObject;
  // The first copy goes right after the opening brace and the second before the closing brace at
  // size() - 1, so the text stays one valid object.
  text.insert(1, R"("frameRate": "first", )");
  text.insert(text.size() - 1, R"(, "frameRate": "second")");
  auto value = json::parse(text);
  auto decoded = decode_options(value);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded.value().frameRate, "second");
}

}  // namespace
