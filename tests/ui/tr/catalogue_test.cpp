#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "ui/tr/data.h"
#include "ui/tr/tr.h"

namespace {

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
  return n;
}

TEST(TrCatalogue, IdsKeysAndEnglish) {
  ASSERT_EQ(tr::data::COUNT, 792u);
  EXPECT_EQ(tr::ON.id, 0);
  EXPECT_EQ(tr::M_RESUME.id, 25);
  EXPECT_EQ(tr::LANG_AUTO.id, 16);
  EXPECT_EQ(tr::NET_HOST_SETTINGS.id, 715);
  EXPECT_EQ(tr::FAIL_TEXTURE.id, 787);
  EXPECT_EQ(tr::C_NO_BOSS.id, 788);
  // Added after the others: a non-owner asking to change a room's settings.
  EXPECT_EQ(tr::ROOM2_SETTINGS_OWNER_ONLY.id, 789);
  // A data folder that cannot be written, then the help of a cheat row on
  // an edition without a boss.
  EXPECT_EQ(tr::DATA_NOT_SAVED.id, 790);
  EXPECT_EQ(tr::C_NO_BOSS_HELP.id, 791);
  std::set<std::string> keys;
  size_t with_places = 0;
  std::set<std::string> names;
  for (std::uint16_t id = 0; id < tr::data::COUNT; ++id) {
    EXPECT_TRUE(keys.insert(tr::data::KEY[id]).second) << tr::data::KEY[id];
    EXPECT_EQ(tr::find(tr::data::KEY[id]), id);
    std::string en = tr::get(tr::text{id}, tr::ENGLISH);
    EXPECT_FALSE(en.empty()) << tr::data::KEY[id];
    auto p = tr::places(en.c_str());
    with_places += !p.empty();
    names.insert(p.begin(), p.end());
  }
  EXPECT_EQ(with_places, 149u);
  const std::set<std::string> expected = {
      "n", "name", "code", "why", "control", "address", "mine", "game", "now", "theirs", "what", "a",
      "b", "c", "player", "ms", "terms", "folder", "w", "h", "todo", "v", "button", "of", "p1", "p2",
      "where", "lang", "list", "pad", "other", "from", "to", "flag", "settings", "room", "keys", "then",
      "status", "limit", "frame", "port", "host", "version", "pct", "time", "watched", "file"};
  EXPECT_EQ(names, expected);
}

TEST(TrCatalogue, CharactersEasilyLost) {
  auto en = [](tr::text id) { return std::string(tr::get(id, tr::ENGLISH)); };
  EXPECT_EQ(en(tr::P1_VS_P2), "{p1} \u00a0vs\u00a0 {p2}");
  EXPECT_EQ(en(tr::LINE_HOSTING_A_ROOM), "Hosting   a room");
  EXPECT_EQ(en(tr::ROOM_NAME_LETTERS), "Letters, numbers and  !  .  -  '");
  EXPECT_EQ(en(tr::ROWS_RANGE), "{from}\u2013{to} of {n}");
  EXPECT_EQ(en(tr::ROOM2_GET_READY_N), "GET READY \u2014 {n}");
  EXPECT_EQ(en(tr::ROOM2_MORE_N), "\u2026 {n} more");
  size_t dots = 0;
  std::set<int> broken;
  for (std::uint16_t id = 0; id < tr::data::COUNT; ++id) {
    std::string s = en(tr::text{id});
    dots += count(s, "\u00b7") > 0;
    if (s.find('\n') != std::string::npos) broken.insert(id);
  }
  EXPECT_EQ(dots, 11u);
  EXPECT_EQ(broken, (std::set<int>{779, 781, 782, 783}));
  EXPECT_EQ(tr::fill(tr::get(tr::LANG_AUTO_IS, 0), {{"lang", "English"}}), "Auto (English)");
  EXPECT_EQ(tr::fill(tr::get(tr::CPU_NOTICE, 0), {{"why", "W"}, {"todo", "T"}}), "The 3D is on the CPU: W. T");
}

// The reasons and advice of the notice that the 3D runs on the CPU. The
// advice that names the 3D renderer's row gives its whole path in every
// language, in the words of that language's page titles and row label.
TEST(TrCatalogue, TheCpuNoticeTextsAndTheRowTheyName) {
  const std::pair<tr::text, const char*> english[] = {
      {tr::CPU_WHY_EMUDRIVER, "CRT Emudriver can't run the GPU renderer"},
      {tr::CPU_WHY_CLOSED, "the graphics driver closed the game the last time the GPU started"},
      {tr::CPU_WHY_RENDERER, "the GPU renderer wouldn't start"},
      {tr::CPU_WHY_NO_DRIVER, "this computer has no graphics driver for its GPU, so the CPU's own 3D is faster here"},
      {tr::CPU_WHY_3D_START, "the GPU's 3D wouldn't start"},
      {tr::CPU_WHY_NO_RENDERER, "the GPU renderer couldn't start here"},
      {tr::CPU_TODO_CHOOSE_CPU, "Choosing CPU in Display > Quality > 3D renderer hides this message."},
      {tr::CPU_TODO_RETRY, "Press left or right on Display > Quality > 3D renderer to try it again from the next start."},
      {tr::CPU_TODO_INSTALL, "Installing the graphics card's driver puts it on the GPU."},
  };
  for (const auto& [id, text] : english) EXPECT_EQ(std::string(tr::get(id, tr::ENGLISH)), text) << tr::data::KEY[id.id];
  // This build's advice to update the system's drivers, with the promise of
  // another try.
  EXPECT_TRUE(std::string(tr::get(tr::CPU_TODO_UPDATE_MAC, tr::ENGLISH)).ends_with("; the next start tries the GPU again."));
  for (tr::lang l = 0; l <= 12; ++l) {
    if (l > 0 && tr::data::TABLE_COUNT[l] == 0) continue;
    SCOPED_TRACE(tr::code(l));
    const std::string path = std::string(tr::get(tr::P_DISPLAY, l)) + " > " + tr::get(tr::D_QUALITY, l) + " > " +
                             tr::get(tr::D_RENDERER, l);
    for (tr::text id : {tr::CPU_TODO_CHOOSE_CPU, tr::CPU_TODO_RETRY}) {
      EXPECT_NE(std::string(tr::get(id, l)).find(path), std::string::npos) << tr::get(id, l) << "\n" << path;
    }
  }
}

// What a translation must carry over from English, besides its placeholders.
TEST(TrCatalogue, TranslationsKeepTheirSpacingAndBreaks) {
  for (tr::lang l = 1; l <= 12; ++l) {
    if (tr::data::TABLE_COUNT[l] == 0) continue;  // not written yet
    SCOPED_TRACE(tr::code(l));
    for (std::uint16_t id = 0; id < tr::data::COUNT; ++id) {
      std::string en = tr::get(tr::text{id}, tr::ENGLISH), t = tr::get(tr::text{id}, l);
      EXPECT_FALSE(t.empty());
      EXPECT_EQ(count(t, "\n"), count(en, "\n")) << tr::data::KEY[id];
    }
    std::string vs = tr::get(tr::P1_VS_P2, l);
    EXPECT_TRUE(vs.starts_with("{p1} \u00a0") && vs.ends_with("\u00a0 {p2}")) << vs;
    for (tr::text id : {tr::LINE_HOSTING_A_ROOM, tr::LINE_HOSTING_ROOM, tr::LINE_HOSTING_AT}) {
      EXPECT_NE(std::string(tr::get(id, l)).find("   "), std::string::npos) << tr::get(id, l);
    }
    EXPECT_NE(std::string(tr::get(tr::NAME_LETTERS, l)).find("  !  .  -"), std::string::npos);
    EXPECT_NE(std::string(tr::get(tr::ROOM_NAME_LETTERS, l)).find("  !  .  -  '"), std::string::npos);
  }
}

// The en dash of a range, the em dash and ellipsis of the Rooms 2 lines and
// the middle dot that separates the parts of the chips, sub-lines and cards
// are the layout's own marks: a translation keeps each of them as often as
// the English has it, never swapping in "-", "..." or a bullet.
TEST(TrCatalogue, TranslationsKeepDashesEllipsesAndMiddleDots) {
  const char* marks[] = {"\u2013", "\u2014", "\u2026", "\u00b7"};
  for (tr::lang l = 1; l <= 12; ++l) {
    if (tr::data::TABLE_COUNT[l] == 0) continue;
    SCOPED_TRACE(tr::code(l));
    for (std::uint16_t id = 0; id < tr::data::COUNT; ++id) {
      std::string en = tr::get(tr::text{id}, tr::ENGLISH), t = tr::get(tr::text{id}, l);
      for (const char* mark : marks) {
        if (count(en, mark) == 0) continue;
        EXPECT_EQ(count(t, mark), count(en, mark)) << tr::data::KEY[id] << " " << mark << ": " << t;
      }
    }
  }
}

} // namespace
