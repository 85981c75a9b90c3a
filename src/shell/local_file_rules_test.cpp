/*
 * Tests address encoding against a table of cases shared with the page, and tests the shape of the
 * generated rule list.
 */
#include "local_file_rules.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;

// The page builds its addresses from the same table of cases.
TEST(LocalFileRules, AddressesAreThePagesOwn) {
  std::ifstream file(ORLIN_LOCAL_FILE_ADDRESSES);
  json cases = json::parse(file);
  ASSERT_FALSE(cases.empty());
  // Each row is a path followed by its expected address.
  for (const auto& row : cases) {
    EXPECT_EQ(local_file_address(row[0].get<std::string>()), row[1].get<std::string>()) << row[0];
  }
}

TEST(LocalFileRules, BlockEveryFileLoadThenAdmitEachAddressExactly) {
  const std::vector<std::string> paths = {"/v/a (1).mp4", "/v/*.mp4"};
  json rules = json::parse(local_file_rules(paths));
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0],
            json::parse(R"({"trigger":{"url-filter":"^file:"},"action":{"type":"block"}})"));
  // The space becomes "%20", and the parentheses and dot are escaped for the url-filter.
  EXPECT_EQ(rules[1]["trigger"]["url-filter"], R"(^file:///v/a%20\(1\)\.mp4$)");
  // "*" stays as is in the address but is escaped in the pattern.
  EXPECT_EQ(rules[2]["trigger"]["url-filter"], R"(^file:///v/\*\.mp4$)");
  for (const auto& admit : {rules[1], rules[2]}) {
    EXPECT_EQ(admit["trigger"]["url-filter-is-case-sensitive"], true);
    EXPECT_EQ(admit["action"]["type"], "ignore-previous-rules");
  }
  // With no paths, only the block rule remains.
  EXPECT_EQ(json::parse(local_file_rules({})).size(), 1u);
}
