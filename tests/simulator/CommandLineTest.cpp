/*
 * Parses argument vectors with CommandLine::parse and checks the mode and options it fills in. It
 * also checks that each rejected vector throws a UsageError whose message contains the given
 * reason.
 */
#include <gtest/gtest.h>

#include "CommandLine.h"

namespace zem::simulator {
namespace {

TEST(CommandLineTest, ReadsModesAndOptions) {
  // The scenario is positional, and options may come before or after it.
  auto c = CommandLine::parse({"--json", "s.json"});
  EXPECT_EQ(c.mode, CommandLine::Mode::run);
  EXPECT_TRUE(c.json);
  EXPECT_EQ(c.scenario, "s.json");
  EXPECT_FALSE(c.backend);

  c = CommandLine::parse({"--devices", "s.json"});
  EXPECT_EQ(c.mode, CommandLine::Mode::devices);

  c = CommandLine::parse({"s.json", "--backend", "https://b.example:8443/", "--ca", "ca.pem",
                          "--run-dir", "out", "--verbose"});
  // The trailing slash is dropped from the backend URL.
  EXPECT_EQ(c.backend, "https://b.example:8443");
  EXPECT_EQ(c.caFile, "ca.pem");
  EXPECT_EQ(c.runDir, "out");
  EXPECT_TRUE(c.verbose);

  c = CommandLine::parse({"--launch", "2", "--run-dir", "out", "s.json"});
  EXPECT_EQ(c.mode, CommandLine::Mode::launch);
  // The launch number is read from its text, "2".
  EXPECT_EQ(c.launchIndex, 2u);

  EXPECT_EQ(CommandLine::parse({"--help"}).mode, CommandLine::Mode::help);
}

TEST(CommandLineTest, RefusesWhatCannotRunWithAReason) {
  struct Case {
    std::vector<std::string> args;
    const char* why;
  };
  // Each case pairs arguments that must be refused with a substring of the expected message.
  const Case cases[] = {
      {{}, "no scenario"},
      {{"a.json", "b.json"}, "one scenario at a time"},
      {{"--frobnicate", "s.json"}, "unknown option --frobnicate"},
      {{"s.json", "--backend"}, "--backend needs a value"},
      {{"s.json", "--backend", "http://plain.example"}, "https URL"},
      {{"s.json", "--ca", "ca.pem"}, "--ca goes with --backend"},
      {{"s.json", "--json", "--quiet"}, "exclude each other"},
      {{"s.json", "--launch", "x", "--run-dir", "d"}, "launch number"},
      {{"s.json", "--launch", "1"}, "needs --run-dir"},
  };
  for (const auto& c : cases) {
    try {
      CommandLine::parse(c.args);
      // ADD_FAILURE records the failure and lets the loop check the remaining cases; an exception
      // other than UsageError escapes and fails the test.
      ADD_FAILURE() << "accepted: " << c.why;
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace zem::simulator
