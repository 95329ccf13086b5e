/*
 * Converts between the text of a language setting, its choice number and the language to show.
 * Choices are shifted by one against languages: 0 is auto and c stands for language c - 1. resolve
 * asks the environment first, then the explicit choice, and for auto goes through system,
 * system_from and from_locale to the user's preferred locales.
 */
#include <SDL3/SDL_locale.h>
#include <SDL3/SDL_stdinc.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ui/tr/tr.h"

namespace tr {
namespace {

// Handles ASCII only, so the result doesn't depend on the C locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Ignores case and reads _ in `value` as -, so "PT_br" equals "pt-BR". `code` is not treated that
// way and must itself use -.
bool same_code(std::string_view value, std::string_view code) {
  if (value.size() != code.size()) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    char v = value[i] == '_' ? '-' : value[i];
    if (lower(v) != lower(code[i])) return false;
  }
  return true;
}

// The language part of a locale's language text: up to its first - or _.
std::string_view prefix(std::string_view language) {
  // Without a separator find_first_of gives npos, and substr then returns the whole text.
  return language.substr(0, language.find_first_of("-_"));
}

} // namespace

// Trims blanks at both ends before comparing. Empty, blank or unknown text returns false and
// leaves `out` untouched, so the caller's default survives.
bool choice_from(const std::string& value, choice& out) {
  const char* blanks = " \t\n\r";
  size_t first = value.find_first_not_of(blanks);
  if (first == std::string::npos) return false;
  size_t last = value.find_last_not_of(blanks);
  std::string_view v(value.data() + first, last - first + 1);
  if (same_code(v, "auto")) {
    out = 0;
    return true;
  }
  for (lang l = 0; l <= 12; ++l) {
    if (same_code(v, code(l))) {
      out = l + 1;
      return true;
    }
  }
  return false;
}

// Undoes the shift of one made in choice_from. A choice out of range gives "en".
const char* choice_key(choice c) {
  if (c == 0) return "auto";
  if (c >= 1 && c <= LANG_COUNT) return code(c - 1);
  return "en";
}

std::string choice_name(choice c) {
  if (c == 0) {
    // The label for auto is looked up by name and falls back to a fixed word when the lookup gives
    // a negative id. Language names come from their own rows instead.
    int id = find("LANG_AUTO");
    return id < 0 ? "Auto" : get(text{static_cast<std::uint16_t>(id)});
  }
  if (c >= 1 && c <= LANG_COUNT) return info(c - 1).name;
  return "English";
}

choice step(choice c, int delta) {
  int r = (c + delta) % LANG_COUNT;
  return r < 0 ? r + LANG_COUNT : r;
}

// The environment variable wins even over an explicit choice, but must match a code exactly, case
// included; other values are ignored. The result c - 1 isn't range checked, so `c` has to be a
// valid choice.
lang resolve(choice c) {
  if (const char* env = std::getenv("KX_LANG"); env && *env) {
    for (lang l = 0; l < LANG_COUNT; ++l) {
      if (std::strcmp(env, code(l)) == 0) return l;
    }
  }
  if (c != 0) return c - 1;
  return system();
}

// Walks a null-terminated list in order of preference and takes the first language known here:
// "nl" then "de" settles on "de". A null list gives ENGLISH.
lang system_from(SDL_Locale* const* locales) {
  for (int i = 0; locales && locales[i]; ++i) {
    const SDL_Locale* loc = locales[i];
    if (!loc->language) continue;
    std::string part(prefix(loc->language));
    if (from_locale_known(part.c_str())) return from_locale(loc->language, loc->country);
  }
  return ENGLISH;
}

lang system() {
  int count = 0;
  SDL_Locale** list = SDL_GetPreferredLocales(&count);
  // The locale strings belong to the list, so they are read before the single SDL_free that
  // releases it.
  lang l = system_from(list);
  SDL_free(list);
  return l;
}

// Expects the bare lower-case language, so "zh-Hant" is not known until prefix cuts it.
// from_locale can't replace this test, as it returns ENGLISH for unknown languages too. A language
// added there must also be listed here.
bool from_locale_known(const char* language) {
  if (!language) return false;
  static const char* const known[] = {"en", "ko", "ja", "zh", "es", "pt", "fr", "ru", "de", "it", "pl", "tr"};
  for (const char* k : known) {
    if (std::strcmp(language, k) == 0) return true;
  }
  return false;
}

lang from_locale(const char* language, const char* country) {
  std::string_view lang_text = language ? language : "";
  std::string_view country_text = country ? country : "";
  std::string_view part = prefix(lang_text);
  if (part == "zh") {
    // Tags: the rest of the language text, then the country; a script tag
    // decides before a region does.
    std::string tags(lang_text.substr(2));
    // "zh-Hant" with "HK" becomes "-Hant-HK", and "zh" with "TW" becomes "-TW". The empty tag
    // before the first separator matches nothing.
    tags += '-';
    tags += country_text;
    bool region_hant = false;
    size_t pos = 0;
    while (pos <= tags.size()) {
      size_t end = tags.find_first_of("-_", pos);
      if (end == std::string::npos) end = tags.size();
      std::string tag;
      for (size_t i = pos; i < end; ++i) tag += lower(tags[i]);
      // A script tag returns at once, while a region is only remembered, so "zh-Hans" with "HK"
      // still gives 3. Without either the result is 3.
      if (tag == "hant") return 4;
      if (tag == "hans") return 3;
      if (tag == "tw" || tag == "hk" || tag == "mo") region_hant = true;
      pos = end + 1;
    }
    return region_hant ? 4 : 3;
  }
  if (part == "pt") return 6;
  for (lang l = 1; l <= 12; ++l) {
    // `part` holds no - or _, so only codes without a separator can match here.
    if (part == code(l)) return l;
  }
  return ENGLISH;
}

std::string css_class() {
  const lang_info& row = info(current());
  std::string c = row.cjk ? "cjk lang-" : "lang-";
  // A code "xx-yy" becomes the class "lang-xx_yy"; rows marked cjk get a separate "cjk" class in
  // front, so styles can address them together.
  for (const char* p = row.code; *p; ++p) c += *p == '-' ? '_' : *p;
  return c;
}

} // namespace tr
