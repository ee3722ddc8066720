#include "tests/peer/script.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "common/protocol.h"

namespace peer {
namespace {

TEST(ParseScriptLine, AcceptsAndRejects) {
  struct Case {
    std::string_view name;
    std::string_view line;
    bool ok;
  };
  constexpr std::array<Case, 34> CASES = {{
      {"blank", "   ", true},
      {"comment", "# rate 5", true},
      {"rate", "rate 100", true},
      {"negative rate", "rate -1", false},
      {"rate without value", "rate", false},
      {"bimodal fraction above 1", "bimodal 1.5 60", false},
      {"burst 0", "burst 0", false},
      {"rule", "seq 3 lose 2", true},
      {"rule with keys", "all inject index=4 seq=-1 id=7 len=30 at=2", true},
      {"unknown key", "all inject colour=red", false},
      {"every 0", "every 0 lose 1", false},
      {"probability above 1", "prob 2 lose 1", false},
      {"size without len", "all size", false},
      {"train step", "train 5 nacks=forever then=none", true},
      {"train step bad answer", "train 5 then=maybe", false},
      {"unknown word", "frobnicate 3", false},
      {"merge", "merge", true},
      {"merge with a value", "merge 2", false},
      {"jitter", "jitter 0.05", true},
      {"negative jitter", "jitter -0.1", false},
      {"rule for a train length", "len 200 silence ms=5 at=64", true},
      {"length selector without action", "len 200", false},
      {"literal", "literal", true},
      {"literal with a value", "literal 1", false},
      {"pace", "pace 100 0.3", true},
      {"pace without noise", "pace 100", false},
      {"pace noise of 1 or more", "pace 100 1", false},
      {"latency", "latency 10", true},
      {"spacing of the literal receiver", "literal_spacing 5", true},
      {"packet size below any probe", "literal_size 20", false},
      {"quick", "quick", true},
      {"pause", "pause", true},
      {"pause in whole seconds", "pause sleep", true},
      {"pause of another kind", "pause nap", false},
  }};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    Script s;
    char err[128];
    EXPECT_EQ(parse_script_line(c.line, s, err, sizeof err), c.ok);
  }
}

// "train K" is a selector when an action follows and a receiver step
// otherwise; the short action forms fill in what they stand for.
TEST(ParseScriptLine, RulesAndStepsKeepTheirMeaning) {
  Script s;
  char err[128];
  ASSERT_TRUE(parse_script_line("train 2 straggler 1", s, err, sizeof err));
  ASSERT_TRUE(parse_script_line("id 9 foreign at=0", s, err, sizeof err));
  ASSERT_TRUE(parse_script_line("seq 1 sent at=0 value=3 wait", s, err, sizeof err));
  ASSERT_TRUE(parse_script_line("train 2 nacks=3 then=close", s, err, sizeof err));
  ASSERT_TRUE(parse_script_line("word FFFFFF01", s, err, sizeof err));
  ASSERT_TRUE(parse_script_line("spacing 500", s, err, sizeof err));
  ASSERT_EQ(s.rules.size(), 3u);
  EXPECT_EQ(s.rules[0].select, Select::TRAIN);
  EXPECT_EQ(s.rules[0].action, Action::INJECT);
  EXPECT_EQ(s.rules[0].seq_delta, -1);
  EXPECT_EQ(s.rules[0].at, 2);  // right after the packet it copies
  EXPECT_EQ(s.rules[1].id_delta, 1000);
  EXPECT_EQ(s.rules[1].at, 0);
  EXPECT_EQ(s.rules[2].action, Action::SENT);
  EXPECT_EQ(s.rules[2].value, 3);
  EXPECT_TRUE(s.rules[2].await_answer);
  ASSERT_EQ(s.steps.size(), 3u);
  EXPECT_EQ(s.steps[0].kind, StepKind::TRAIN);
  EXPECT_EQ(s.steps[0].nacks, 3);
  EXPECT_EQ(s.steps[0].answer, Answer::CLOSE);
  EXPECT_EQ(s.steps[1].word, 0xFFFFFF01u);
  EXPECT_EQ(s.steps[2].word, proto::make_ctrl_word(proto::SET_TRAIN_SPACING, 500));
}

TEST(ParseScriptLine, RuleCountIsBounded) {
  Script s;
  char err[128];
  for (size_t i = 0; i < MAX_RULES; ++i) ASSERT_TRUE(parse_script_line("all lose 1", s, err, sizeof err));
  EXPECT_FALSE(parse_script_line("all lose 1", s, err, sizeof err));
}

}  // namespace
}  // namespace peer
