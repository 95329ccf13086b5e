/*
 * Checks how values get into texts: fill replaces the {name} placeholders of a string, places
 * lists them, and tr::line holds a text with its sub-lines so that it can be rendered later in
 * whichever language is asked for.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/tr/tr.h"

namespace {

TEST(TrFill, Placeholders) {
  EXPECT_EQ(tr::fill("Auto ({n})", {{"n", "3"}}), "Auto (3)");
  // A value put in is not searched again, so the "{b}" that came from a stays.
  EXPECT_EQ(tr::fill("{a} and {b}", {{"a", "{b}"}, {"b", "B"}}), "{b} and B");
  // Of two values for one name the first counts, and a placeholder without a value stays as it is.
  EXPECT_EQ(tr::fill("{n} of {of}, {x}", {{"n", "1"}, {"of", "3"}, {"n", "9"}}), "1 of 3, {x}");
  EXPECT_EQ(tr::fill("{n}+{n}", {{"n", "2"}}), "2+2");
  EXPECT_EQ(tr::fill("{open", {{"open", "x"}}), "{open");
  EXPECT_EQ(tr::fill("a {b} {c", {{"b", "B"}}), "a B {c");
  EXPECT_EQ(tr::fill("", {{"n", "1"}}), "");
  // A name runs from the first opening brace to the next closing one, so here it is "a{b".
  EXPECT_EQ(tr::fill("{a{b}", {{"a{b", "inner"}, {"b", "no"}}), "inner");
  EXPECT_EQ(tr::fill("{}", {{"", "empty name"}}), "empty name");
  // This form takes a text ID and uses the current language, so it needs English to be set.
  EXPECT_EQ(tr::fill(tr::AUTO_N, {{"n", "2"}}), "Auto (2)");
}

TEST(TrFill, Places) {
  // Repeats and their order are kept.
  EXPECT_EQ(tr::places("{a} {b} {a}"), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(tr::places("only { open").empty());
  EXPECT_TRUE(tr::places("").empty());
  EXPECT_TRUE(tr::places(nullptr).empty());
  EXPECT_EQ(tr::places("{x} then {"), (std::vector<std::string>{"x"}));
}

TEST(TrLine, RendersSubLinesInTheLanguageAsked) {
  tr::line desync(tr::NET_DESYNC_AT, {{"frame", tr::line::plain("120")}});
  EXPECT_EQ(desync.en(), "The match went out of step (a desync) at frame 120.");

  // Sub-lines nest and follow the language; a name the text lacks is
  // dropped, a placeholder no sub-line names stays.
  tr::line notice(tr::CPU_NOTICE, {{"why", tr::line(tr::CPU_WHY_FAILED)}, {"unused", tr::line::plain("x")}});
  EXPECT_EQ(notice.en(), std::string("The 3D is on the CPU: ") + tr::get(tr::CPU_WHY_FAILED, 0) + ". {todo}");
  EXPECT_EQ(notice.in(tr::PSEUDO).find(tr::get(tr::CPU_WHY_FAILED, tr::PSEUDO)) != std::string::npos, true);

  tr::line empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.en(), "");
  EXPECT_FALSE(tr::line(tr::ON).empty());
}

TEST(TrLine, PlainStringsReadBackTheNetworkTexts) {
  tr::line lost = tr::line::plain("Connection interrupted");
  EXPECT_EQ(lost.en(), "Connection interrupted");
  // A plain string equal to a known English network text is shown in that text's translation.
  for (tr::lang l = 1; l < tr::LANG_COUNT; ++l) EXPECT_EQ(lost.in(l), tr::get(tr::NET_INTERRUPTED, l)) << l;
  // The values are read back out of the finished sentence, 7700 as port and busy as why, and put
  // into the other language's text.
  tr::line port = tr::line::plain("Couldn't use port 7700 (another program may have it): busy");
  EXPECT_EQ(port.in(tr::PSEUDO), tr::fill(tr::get(tr::NET_PORT_TAKEN, tr::PSEUDO), {{"port", "7700"}, {"why", "busy"}}));
  tr::line other = tr::line::plain("Nothing known");
  for (tr::lang l = 0; l < tr::LANG_COUNT; ++l) EXPECT_EQ(other.in(l), "Nothing known");
}

TEST(TrLine, StrFollowsTheCurrentLanguage) {
  tr::lang saved = tr::current();
  tr::line l(tr::AUTO_N, {{"n", tr::line::plain("4")}});
  tr::set(tr::PSEUDO);
  // str() follows tr::set after the line was made, while en() stays English.
  EXPECT_EQ(l.str(), "[Áüţö (4) ~~]");
  EXPECT_EQ(l.en(), "Auto (4)");
  tr::set(saved);
}

} // namespace
