/*
 * Checks how a language gets chosen: the text of a setting is read into a choice, and a choice,
 * KX_LANG or the system's locales give a language. Choices and languages are numbered apart:
 * choice 0 is auto, and choices 1 to 13 stand for languages 0 to 12, so resolve(9) gives 8. The
 * environment and the current language belong to the whole process, so tests that touch them clear
 * or restore them before they end.
 */
#include <gtest/gtest.h>

#include <SDL3/SDL_locale.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/tr/tr.h"

namespace {

TEST(TrChoice, ReadingTheSetting) {
  struct Case {
    std::string value;
    bool ok;
    tr::choice want;
  };
  // Surrounding whitespace is dropped, case is ignored and an underscore counts as a hyphen. A
  // bare "zh" or "pt" is refused here, though from_locale accepts both.
  const Case cases[] = {
      {" ZH_HANT\n", true, 5},  {"Pt_bR", true, 7},  {"AUTO", true, 0},   {"\tes\r", true, 6},
      {"tr", true, 13},         {"en", true, 1},     {"", false, 0},      {" \t\n", false, 0},
      {"pseudo", false, 0},     {"Russian", false, 0}, {"zh", false, 0},  {"pt", false, 0},
      {"ko-KR", false, 0},
  };
  for (const Case& c : cases) {
    // 99 is no choice, so finding it afterwards shows that a refused value leaves the caller's
    // variable alone.
    tr::choice ch = 99;
    EXPECT_EQ(tr::choice_from(c.value, ch), c.ok) << c.value;
    EXPECT_EQ(ch, c.ok ? c.want : 99) << c.value;
  }
}

TEST(TrChoice, KeysNamesAndSteps) {
  EXPECT_STREQ(tr::choice_key(0), "auto");
  EXPECT_STREQ(tr::choice_key(7), "pt-BR");
  EXPECT_STREQ(tr::choice_key(14), "pseudo");
  EXPECT_STREQ(tr::choice_key(15), "en");
  EXPECT_STREQ(tr::choice_key(-1), "en");
  EXPECT_EQ(tr::choice_name(9), "Русский");
  EXPECT_EQ(tr::choice_name(0), "Auto");
  EXPECT_EQ(tr::choice_name(20), "English");
  // Steps wrap as if modulo 14: 0 - 1 gives 13 and 13 + 1 gives 0. The pseudo choice, 14, is
  // stepped out of but never into.
  EXPECT_EQ(tr::step(0, -1), 13);
  EXPECT_EQ(tr::step(13, 1), 0);
  EXPECT_EQ(tr::step(14, 1), 1);
  EXPECT_EQ(tr::step(14, -1), 13);
  // Every choice the setting can hold goes back to itself through its key.
  for (tr::choice c = 0; c <= 13; ++c) {
    tr::choice back = -1;
    ASSERT_TRUE(tr::choice_from(tr::choice_key(c), back)) << c;
    EXPECT_EQ(back, c);
  }
}

struct EnvGuard {
  explicit EnvGuard(const char* value) {
    if (value) setenv("KX_LANG", value, 1); else unsetenv("KX_LANG");
  }
  // Unsets the variable and does not bring back a value it had before the guard.
  ~EnvGuard() { unsetenv("KX_LANG"); }
};

TEST(TrChoice, ResolveHonoursKxLangOnlyWhenExact) {
  {
    EnvGuard env("pseudo");
    for (tr::choice c : {0, 1, 5, 13}) EXPECT_EQ(tr::resolve(c), tr::PSEUDO);
  }
  {
    EnvGuard env("ja");
    EXPECT_EQ(tr::resolve(9), 2);
  }
  // Each of these leaves the decision to choice 9, language 8; a loose match on "JA" or "ja-JP"
  // would give 2.
  for (const char* ignored : {"JA", "ja-JP", "", "xx"}) {
    EnvGuard env(ignored);
    EXPECT_EQ(tr::resolve(9), 8) << ignored;
  }
  EnvGuard none(nullptr);
  EXPECT_EQ(tr::resolve(1), 0);
}

struct Locales {
  std::vector<SDL_Locale> items;
  std::vector<SDL_Locale*> list;
  Locales(std::initializer_list<std::pair<const char*, const char*>> l) {
    for (auto [lang, country] : l) items.push_back({lang, country});
    // Pointers are taken only once items is full, because a push_back may move the elements. The
    // closing null marks the end of the list for system_from.
    for (auto& i : items) list.push_back(&i);
    list.push_back(nullptr);
  }
};

TEST(TrChoice, SystemLocalesFirstCoveredOneDecides) {
  Locales skip_then_hk{{"nl", "NL"}, {"zh", "HK"}};
  EXPECT_EQ(tr::system_from(skip_then_hk.list.data()), 4);
  Locales en_then_ja{{"en", "US"}, {"ja", "JP"}};
  EXPECT_EQ(tr::system_from(en_then_ja.list.data()), 0);
  // An entry without a language is passed over, and the next one decides.
  Locales absent{{nullptr, "US"}, {"es_419", nullptr}};
  EXPECT_EQ(tr::system_from(absent.list.data()), 5);
  Locales none{};
  EXPECT_EQ(tr::system_from(none.list.data()), 0);
  EXPECT_EQ(tr::system_from(nullptr), 0);
}

TEST(TrChoice, FromLocale) {
  struct Case {
    const char* language;
    const char* country;
    tr::lang want;
  };
  // A script in the tag outweighs the country: "zh-Hans" with TW gives 3, while plain "zh" with TW
  // gives 4. "zhx" must not pass as "zh".
  const Case cases[] = {
      {"zh", "TW", 4},       {"zh-Hans", "TW", 3}, {"zh_hant", nullptr, 4}, {"zh", "SG", 3},
      {"zh", nullptr, 3},    {"zh", "mo", 4},      {"zh-Hant-HK", "CN", 4}, {"pt", "PT", 6},
      {"pt-PT", nullptr, 6}, {"es", "MX", 5},      {"es-419", nullptr, 5},  {"nl", "NL", 0},
      {nullptr, nullptr, 0}, {"ko", "KR", 1},      {"tr", "TR", 12},        {"zhx", nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tr::from_locale(c.language, c.country), c.want)
        << (c.language ? c.language : "(none)") << " " << (c.country ? c.country : "(none)");
  }
  EXPECT_TRUE(tr::from_locale_known("zh"));
  EXPECT_TRUE(tr::from_locale_known("pt"));
  EXPECT_FALSE(tr::from_locale_known("zh-Hans"));
  EXPECT_FALSE(tr::from_locale_known("EN"));
  EXPECT_FALSE(tr::from_locale_known(nullptr));
}

TEST(TrChoice, CssClass) {
  tr::lang saved = tr::current();
  tr::set(1);
  EXPECT_EQ(tr::css_class(), "cjk lang-ko");
  tr::set(3);
  EXPECT_EQ(tr::css_class(), "cjk lang-zh_Hans");
  tr::set(6);
  EXPECT_EQ(tr::css_class(), "lang-pt_BR");
  tr::set(tr::PSEUDO);
  EXPECT_EQ(tr::css_class(), "lang-pseudo");
  tr::set(saved);
}

} // namespace
