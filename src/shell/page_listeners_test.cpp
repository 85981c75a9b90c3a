/*
 * Checks the label rule of page_listens through adding, removing and clearing registrations, and
 * the exact text of the dispatch statement for labelled, unlabelled and unwritable payloads.
 */
#include "page_listeners.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PageListeners, APageListensWithNoLabelOrTheEmittingWindowsLabel) {
  PageListeners listeners;
  EXPECT_FALSE(page_listens(listeners, "fs-change", "main"));
  add_listener(listeners, {"fs-change", "settings", 1});
  // Only "settings" is registered so far, so an event from "main" finds no match.
  EXPECT_FALSE(page_listens(listeners, "fs-change", "main"));
  EXPECT_TRUE(page_listens(listeners, "fs-change", "settings"));
  add_listener(listeners, {"fs-change", "main", 2});
  EXPECT_TRUE(page_listens(listeners, "fs-change", "main"));
  // Removing id 2 leaves only the "settings" registration, so "main" stops matching again.
  remove_listener(listeners, 2);
  EXPECT_FALSE(page_listens(listeners, "fs-change", "main"));
  // With no label, the registration matches an event from any window, here "main".
  add_listener(listeners, {"fs-change", std::nullopt, 3});
  EXPECT_TRUE(page_listens(listeners, "fs-change", "main"));
  EXPECT_FALSE(page_listens(listeners, "other", "main"));
  clear_listeners(listeners);
  EXPECT_FALSE(page_listens(listeners, "fs-change", "settings"));
}

TEST(PageListeners, TheDispatchStatementCarriesThePageEventInOrder) {
  EXPECT_EQ(event_dispatch_statement("fs-change", "main",
                                     nlohmann::json::parse(R"({"modify":{"kind":"any"}})")),
            R"(window.__ORLIN_SHELL__.dispatchEvent({"event":"fs-change","windowLabel":"main",)"
            R"("payload":{"modify":{"kind":"any"}}});)");
  // A missing label is written as JSON null, and a plain string payload is written as a JSON
  // string.
  EXPECT_EQ(
      event_dispatch_statement("x", std::nullopt, "any"),
      R"(window.__ORLIN_SHELL__.dispatchEvent({"event":"x","windowLabel":null,"payload":"any"});)");
  // Text that could end a script early travels escaped.
  EXPECT_EQ(
      event_dispatch_statement("x", "main", "</script>\u2028"),
      R"(window.__ORLIN_SHELL__.dispatchEvent({"event":"x","windowLabel":"main","payload":"</script>\u2028"});)");
  // A lone "\xff" byte is not valid UTF-8, so the JSON writer throws instead of producing a
  // statement.
  EXPECT_THROW(event_dispatch_statement("x", "main", std::string("\xff")),
               nlohmann::json::exception);
}

}  // namespace
