/*
 * Checks the two diagnostic helpers: pseudo, which turns English into an accented, bracketed and
 * lengthened form, and check, which lists the problems of a set of translation tables. Most check
 * tests put a small Korean table into a Fixture and compare the exact report lines, so both
 * wording and order are fixed. The last test runs check on the compiled tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/tr/tables.h"
#include "ui/tr/tr.h"

namespace {

TEST(TrPseudo, Forms) {
  // The filler is one ~ for every three counted characters, rounded down, with a space after each
  // group of four. "Auto ({n})" counts 7 without its placeholder and gets two; the 26 of the
  // longest case give eight.
  const std::pair<std::string, std::string> cases[] = {
      {"On", "[Öñ ]"},
      {"Off", "[Öƒƒ ~]"},
      {"Resume", "[Ŕéšümé ~~]"},
      {"Auto ({n})", "[Áüţö ({n}) ~~]"},
      {"Back to the previous page.", "[Báçķ ţö ţĥé pŕévíöüš páğé. ~~~~ ~~~~ ]"},
      {"", "[]"},
      {"a { b", "[á { b ~]"},               // an unclosed brace is copied and counted
      {"—", "[— ]"},                        // one character, three bytes
      {"a\nb", "[á\nb ]"},                  // the line break is not counted
      {"bmpqvxF", "[bmpqvxF ~~]"},          // letters without accents
      {"{a}{b}", "[{a}{b}]"},               // nothing counted, no filler
  };
  for (const auto& [english, want] : cases) EXPECT_EQ(tr::pseudo(english), want) << english;
}

// Two ids, Korean given as a table; every other language has none.
struct Fixture {
  const char* keys[2] = {"ON", "AUTO_N"};
  const char* en[2] = {"On", "Auto ({n})"};
  std::vector<tr::data::entry> ko;
  // Indexed by language, 0 to 12; slot 0 stays null because English comes from en.
  const tr::data::entry* table[13] = {};
  std::uint64_t counts[13] = {};

  std::vector<std::string> korean_lines() {
    // Set at each call, since a test may assign ko again and so move its data or change its size.
    table[1] = ko.data();
    counts[1] = ko.size();
    std::vector<std::string> lines;
    for (const std::string& l : tr::check({2, keys, en, table, counts})) {
      if (l.starts_with("ko.inc")) lines.push_back(l);
    }
    return lines;
  }
};

TEST(TrCheck, ReportsEachProblemOfATable) {
  Fixture sound;
  sound.ko = {{0, "켜기"}, {1, "자동 ({n})"}};
  EXPECT_TRUE(sound.korean_lines().empty());

  Fixture lost;
  lost.ko = {{0, "켜기"}, {1, "자동"}};
  EXPECT_EQ(lost.korean_lines(), std::vector<std::string>{"ko.inc: AUTO_N has no places, English {n}"});

  Fixture extra;
  extra.ko = {{0, "{x}{x}켜기"}, {1, "{n}"}};
  EXPECT_EQ(extra.korean_lines(), std::vector<std::string>{"ko.inc: ON has {x}{x}, English none"});

  // The places may come in another order than in English.
  Fixture reordered;
  reordered.en[1] = "{who} of {n}";
  reordered.ko = {{0, "켜기"}, {1, "{n}의 {who}"}};
  EXPECT_TRUE(reordered.korean_lines().empty());
  reordered.ko = {{0, "켜기"}, {1, "{who}: {n}"}};
  EXPECT_TRUE(reordered.korean_lines().empty());
  reordered.ko = {{0, "켜기"}, {1, "{n}의 {n}"}};
  // The places are listed alphabetically, not as they stand in the text, so word order cannot
  // matter but a repeated name does.
  EXPECT_EQ(reordered.korean_lines(), std::vector<std::string>{"ko.inc: AUTO_N has {n}{n}, English {n}{who}"});

  Fixture missing;
  missing.ko = {{1, "자동 ({n})"}};
  EXPECT_EQ(missing.korean_lines(), std::vector<std::string>{"ko.inc: ON isn't translated"});

  Fixture messy;
  // The second entry for ID 0 is both a repeat and empty, so it yields two lines.
  messy.ko = {{2, "w"}, {5, "x"}, {0, "켜기"}, {0, ""}, {1, "{n}"}};  // 2: the first ID past en.inc's
  EXPECT_EQ(messy.korean_lines(), (std::vector<std::string>{"ko.inc: an entry for an ID that isn't in en.inc",
                                                            "ko.inc: an entry for an ID that isn't in en.inc",
                                                            "ko.inc: ON is translated twice", "ko.inc: ON is empty"}));
}

TEST(TrCheck, EnglishProblemsComeFirst) {
  const char* keys[3] = {"A", "B", "A"};
  // An empty string and a null both count as having no English.
  const char* en[3] = {"", nullptr, "c"};
  const tr::data::entry* table[13] = {};
  std::uint64_t counts[13] = {};
  std::vector<std::string> lines = tr::check({3, keys, en, table, counts});
  // Stops the test before the indexing below could run past the end; further lines may follow
  // these four.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "A: no English");  // the first ID is checked too
  EXPECT_EQ(lines[1], "B: no English");
  EXPECT_EQ(lines[2], "the ID A is in en.inc twice");
  EXPECT_EQ(lines[3], "ko.inc: A isn't translated");
}

TEST(TrCheck, TheCompiledTablesAreSound) {
  std::vector<std::string> problems = tr::check();
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << (problems.empty() ? "" : problems.front());
  // With no repeats or unknown IDs reported above, a full count means one entry for each ID.
  for (tr::lang l = 1; l <= 12; ++l) EXPECT_EQ(tr::data::TABLE_COUNT[l], tr::data::COUNT) << tr::code(l);
}

} // namespace
