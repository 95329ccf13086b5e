// Every character of every text, in every language, must have a glyph in the
// menus' regular face or in one of the fallback faces they load.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ui/tr/data.h"
#include "ui/tr/tr.h"
#include "support/strict.h"

namespace {

const char* const FACES[] = {
    "BarlowCondensed-Medium.ttf", "NotoSansKR-Medium.ttf", "NotoSansJP-Medium.ttf",
    "NotoSansSC-Medium.ttf",      "NotoSansTC-Medium.ttf", "NotoSansCyr-Medium.ttf",
};

// Decodes UTF-8; false on a malformed sequence.
bool decode(const std::string& s, std::vector<char32_t>& out) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many bytes follow; -1 marks one that cannot start a character.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || (extra > 0 && i + extra >= s.size())) return false;
    // Keeps the lead byte's payload bits. For the em dash, E2 80 94, extra is 2 and the mask 0x0F
    // leaves 2; the two following bytes make it 0x80, then 0x2014.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return true;
}

TEST(TrGlyphs, EveryCharacterHasAGlyphInTheMenuFonts) {
  const std::filesystem::path dir = KX3_FONTS_DIR;
  for (const char* f : FACES) {
    KX_NEED(std::filesystem::exists(dir / f), "the menu fonts are not in " << dir.string() << " (" << f
                                                 << " is missing): run tools/fetch-assets.sh to check the glyphs");
  }
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  std::vector<FT_Face> faces;
  for (const char* f : FACES) {
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(lib, (dir / f).c_str(), 0, &face), 0) << f;
    faces.push_back(face);
  }
  std::vector<signed char> covered(0x110000, -1);  // per code point: unknown, no, yes
  auto has = [&](char32_t cp) {
    // decode can yield values above 0x10FFFF from four-byte sequences, which would index past the
    // table.
    if (cp >= covered.size()) return false;
    if (covered[cp] < 0) {
      // Must leave -1 before the loop: OR-ing a 1 into -1 would keep it at -1. FreeType returns
      // index 0 when a face lacks the character.
      covered[cp] = 0;
      for (FT_Face face : faces) covered[cp] |= FT_Get_Char_Index(face, cp) != 0;
    }
    return covered[cp] == 1;
  };
  // Includes the pseudo language, so its accented letters need glyphs too.
  for (tr::lang l = 0; l < tr::LANG_COUNT; ++l) {
    std::map<char32_t, std::string> missing;  // a character, and the first key that has it
    for (std::uint16_t id = 0; id < tr::data::COUNT; ++id) {
      std::vector<char32_t> cps;
      ASSERT_TRUE(decode(tr::get(tr::text{id}, l), cps)) << tr::code(l) << " " << tr::data::KEY[id] << " isn't UTF-8";
      for (char32_t cp : cps) {
        // Control characters such as line breaks are not drawn. emplace keeps the first key found
        // for a character.
        if (cp >= 0x20 && !has(cp)) missing.emplace(cp, tr::data::KEY[id]);
      }
    }
    for (const auto& [cp, key] : missing) {
      ADD_FAILURE() << tr::code(l) << ": U+" << std::hex << std::uppercase << static_cast<unsigned>(cp) << " (in " << key
                    << ") has no glyph in the menu fonts";
    }
  }
  // Faces go before the library, which would otherwise free them itself and leave these pointers
  // dangling.
  for (FT_Face face : faces) FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

} // namespace
