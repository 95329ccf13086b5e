// User-interface texts: ids, languages, lookup, filling and translatable
// lines. Every text the menus, the overlay and the shell's messages show is
// a tr::text id (see ui/tr/data/en.inc) or a tr::line built from ids.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

struct SDL_Locale;

namespace tr {

// The language index: 0 English, 1..12 the translations, 13 the
// pseudo-language.
using lang = int;
inline constexpr lang ENGLISH = 0;
inline constexpr lang PSEUDO = 13;
inline constexpr int LANG_COUNT = 14;

// 0 = Auto, n = language n - 1.
using choice = int;

// One user-interface text, named by its 16-bit id.
struct text {
  std::uint16_t id;

  const char* c_str() const;     // in the current language; lives until exit
  operator std::string() const;  // a copy, in the current language
};

struct lang_info {
  tr::lang lang;
  const char* code;
  const char* name;  // the language's own name for itself
  bool cjk;
};

} // namespace tr

#include "ui/tr/keys.h"

namespace tr {

using fill_list = std::initializer_list<std::pair<const char*, std::string>>;

// Lookup. An id past the last gives "" in every language; a language outside
// 0..13 gives English. The first lookup builds the rows of every language;
// when memory runs out there it throws std::bad_alloc, and the next lookup
// tries again.
const char* get(text id, lang language);
const char* get(text id);
int find(const char* key);  // the id of a key, or -1

void set(lang language);  // ignored outside 0..13
lang current();
const lang_info& info(lang language);  // English's row outside 0..13
const char* code(lang language);
bool cjk();

// The language setting.
bool choice_from(const std::string& value, choice& out);
const char* choice_key(choice c);
std::string choice_name(choice c);
choice step(choice c, int delta);
lang resolve(choice c);  // KX_LANG first, then the choice, then the system
lang system();
// The first locale of a null-terminated list that the tables cover decides
// (what system() does with SDL's list).
lang system_from(SDL_Locale* const* locales);
lang from_locale(const char* language, const char* country);
bool from_locale_known(const char* language);
std::string css_class();

// "{name}" placeholders, filled by name; a name without a value stays.
std::string fill(const std::string& text, fill_list values);
std::string fill(text id, fill_list values);
std::vector<std::string> places(const char* text);

// A message kept as data, rendered later in whatever language is needed.
struct line {
  int id = -1;       // a text id, or -1 for a plain string
  std::string text;  // the plain string when id is -1
  std::vector<std::pair<std::string, line>> args;

  line() = default;
  line(tr::text id, std::initializer_list<std::pair<const char*, line>> args = {});
  static line plain(std::string s);

  std::string in(lang language) const;
  std::string str() const;  // the current language, for the screen
  std::string en() const;   // English, for the log
  bool empty() const { return id < 0 && text.empty() && args.empty(); }
};

// The network layer's English failure texts read back as lines.
line from_net(const std::string& english);

// Diagnostics.
std::string pseudo(const std::string& english);
std::vector<std::string> check();

} // namespace tr
