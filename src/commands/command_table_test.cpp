#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "command_table.hpp"

namespace {

// Dispatches one call and returns the reply it was answered with.
std::optional<CommandReply> dispatch(std::string name, nlohmann::json arguments) {
  std::optional<CommandReply> recorded;
  CommandCall call{std::move(name), std::move(arguments), nullptr,
                   [&](CommandReply reply) { recorded = std::move(reply); }};
  dispatch_command(std::move(call));
  return recorded;
}

TEST(DispatchCommand, UnknownNamesAreAnsweredWithTheNameAsReceived) {
  const struct {
    std::string name;
    std::string text;
  } cases[] = {
      {"Convert", "command Convert not found"},
      {"convert ", "command convert  not found"},
      {"", "command  not found"},
      {"watchx", "command watchx not found"},
  };
  for (const auto& c : cases) {
    auto reply = dispatch(c.name, nlohmann::json::array({1, 2}));
    ASSERT_TRUE(reply) << c.name;
    ASSERT_TRUE(std::holds_alternative<CommandError>(*reply)) << c.name;
    EXPECT_EQ(std::get<CommandError>(*reply).text, c.text);
  }
}

}  // namespace
