#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "ui/tr/tables.h"
#include "ui/tr/tr.h"

namespace {

struct LangGuard {
  tr::lang saved = tr::current();
  ~LangGuard() { tr::set(saved); }
};

TEST(TrLookup, EnglishUntilSetAndIdsPastTheEnd) {
  // Nothing else in this runner sets a language without putting it back.
  EXPECT_EQ(tr::current(), tr::ENGLISH);
  EXPECT_STREQ(tr::get(tr::FAIL_TEXTURE, tr::ENGLISH), "Couldn't make the picture's texture.");
  EXPECT_STREQ(tr::M_RESUME.c_str(), "Resume");
  EXPECT_EQ(std::string(tr::ON), "On");
  for (tr::lang l = 0; l < tr::LANG_COUNT; ++l) {
    EXPECT_STREQ(tr::get(tr::text{792}, l), "") << l;
    EXPECT_STREQ(tr::get(tr::text{65535}, l), "") << l;
  }
  EXPECT_STREQ(tr::get(tr::ON, tr::PSEUDO), "[Öñ ]");
}

TEST(TrLookup, LanguageOutsideTheTableReadsAsEnglish) {
  LangGuard guard;
  for (tr::lang bad : {-1, 14, 1000}) {
    EXPECT_STREQ(tr::get(tr::ON, bad), "On") << bad;
    EXPECT_EQ(tr::info(bad).lang, 0);
    EXPECT_STREQ(tr::code(bad), "en");
    tr::set(tr::PSEUDO);
    tr::set(bad);  // ignored: the current language stays valid
    EXPECT_EQ(tr::current(), tr::PSEUDO);
  }
  EXPECT_STREQ(tr::code(13), "pseudo");
  EXPECT_STREQ(tr::info(8).name, "Русский");
  for (tr::lang l = 0; l < tr::LANG_COUNT; ++l) EXPECT_EQ(tr::info(l).lang, l) << l;  // each row its own language's
}

TEST(TrLookup, SetChangesWhatConversionsGive) {
  LangGuard guard;
  tr::set(tr::PSEUDO);
  EXPECT_STREQ(tr::OFF.c_str(), "[Öƒƒ ~]");
  EXPECT_FALSE(tr::cjk());
  tr::set(2);
  EXPECT_TRUE(tr::cjk());
  tr::set(tr::ENGLISH);
  EXPECT_STREQ(tr::OFF.c_str(), "Off");
}

TEST(TrLookup, FindIsExact) {
  EXPECT_EQ(tr::find("LANG_AUTO"), 16);
  EXPECT_EQ(tr::find("ON"), 0);
  EXPECT_EQ(tr::find("FAIL_TEXTURE"), 787);
  EXPECT_EQ(tr::find("lang_auto"), -1);
  EXPECT_EQ(tr::find(""), -1);
  EXPECT_EQ(tr::find(nullptr), -1);
}

TEST(TrLookup, ConcurrentFirstLookupsShareOnePointer) {
  std::vector<const char*> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] { got[i] = tr::get(tr::M_RESUME_HELP, tr::PSEUDO); });
  }
  for (auto& t : threads) t.join();
  for (const char* p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(tr::get(tr::M_RESUME_HELP, tr::PSEUDO), got[0]);
}

// A small table: three ids, Korean with an empty entry, a repeated id (the
// later one stays), an id past the end and no entry for id 2.
TEST(TrLookup, RowsFallBackToEnglishWhereATranslationHasNothing) {
  const char* keys[] = {"A", "B", "C"};
  const char* en[] = {"one", "two", "three"};
  const tr::data::entry ko[] = {{0, "하나"}, {1, ""}, {0, "일"}, {7, "x"}};
  const tr::data::entry* table[13] = {nullptr, ko};
  std::uint64_t counts[13] = {0, 4};
  tr::rows rows;
  tr::build_rows({3, keys, en, table, counts}, rows);
  EXPECT_STREQ(rows.row[1][0], "일");
  EXPECT_STREQ(rows.row[1][1], "two");
  EXPECT_STREQ(rows.row[1][2], "three");
  EXPECT_STREQ(rows.row[5][0], "one");  // a language without a table
  ASSERT_EQ(rows.row[13].size(), 3u);
  EXPECT_STREQ(rows.row[13][2], "[ţĥŕéé ~]");
}

} // namespace
