#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>

#include "ui/tr/tables.h"
#include "ui/tr/tr.h"

namespace tr {
namespace {

constexpr lang_info LANGS[LANG_COUNT] = {
    {0, "en", "English", false},
    {1, "ko", "한국어", true},
    {2, "ja", "日本語", true},
    {3, "zh-Hans", "简体中文", true},
    {4, "zh-Hant", "繁體中文", true},
    {5, "es", "Español", false},
    {6, "pt-BR", "Português (Brasil)", false},
    {7, "fr", "Français", false},
    {8, "ru", "Русский", false},
    {9, "de", "Deutsch", false},
    {10, "it", "Italiano", false},
    {11, "pl", "Polski", false},
    {12, "tr", "Türkçe", false},
    {13, "pseudo", "Pseudo", false},
};

std::atomic<int> current_lang{ENGLISH};

// The rows are built once, by whichever thread looks a text up first, and
// read without locks afterwards. A build that runs out of memory frees what
// it made and throws to its caller; the next lookup builds again from the
// start. (Falling back to English there would hide the failure and show
// English in every language for the rest of the run.)
std::atomic<rows*> built{nullptr};
std::mutex build_lock;

void free_rows() { delete built.exchange(nullptr, std::memory_order_acq_rel); }

const rows& the_rows() {
  if (const rows* r = built.load(std::memory_order_acquire)) return *r;
  std::lock_guard hold(build_lock);
  if (const rows* r = built.load(std::memory_order_acquire)) return *r;
  auto fresh = std::make_unique<rows>();
  build_rows(compiled(), *fresh);
  static const bool registered = std::atexit(free_rows) == 0;
  (void)registered;
  rows* r = fresh.release();
  built.store(r, std::memory_order_release);
  return *r;
}

bool valid(lang l) { return l >= 0 && l < LANG_COUNT; }

} // namespace

tables compiled() {
  return {data::COUNT, data::KEY, data::EN, data::TABLE, data::TABLE_COUNT};
}

void build_rows(const tables& t, rows& out) {
  out.row[0].assign(t.en, t.en + t.count);
  for (int k = 1; k <= 12; ++k) {
    out.row[k] = out.row[0];
    const data::entry* e = t.table[k];
    for (std::uint64_t i = 0; e && i < t.table_count[k]; ++i) {
      if (e[i].id < t.count && e[i].text && e[i].text[0]) out.row[k][e[i].id] = e[i].text;
    }
  }
  out.pseudo.clear();
  out.pseudo.reserve(t.count);
  for (std::uint64_t id = 0; id < t.count; ++id) out.pseudo.push_back(tr::pseudo(t.en[id] ? t.en[id] : ""));
  out.row[PSEUDO].resize(t.count);
  for (std::uint64_t id = 0; id < t.count; ++id) out.row[PSEUDO][id] = out.pseudo[id].c_str();
}

const char* get(text id, lang language) {
  if (!valid(language)) language = ENGLISH;
  if (id.id >= data::COUNT) return "";
  return the_rows().row[language][id.id];
}

const char* get(text id) { return get(id, current()); }

const char* text::c_str() const { return get(*this); }

text::operator std::string() const { return get(*this); }

int find(const char* key) {
  if (!key) return -1;
  for (std::uint64_t id = 0; id < data::COUNT; ++id) {
    if (std::strcmp(data::KEY[id], key) == 0) return static_cast<int>(id);
  }
  return -1;
}

void set(lang language) {
  if (valid(language)) current_lang.store(language, std::memory_order_relaxed);
}

lang current() { return current_lang.load(std::memory_order_relaxed); }

const lang_info& info(lang language) { return LANGS[valid(language) ? language : ENGLISH]; }

const char* code(lang language) { return info(language).code; }

bool cjk() { return info(current()).cjk; }

} // namespace tr
