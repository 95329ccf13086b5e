// The pseudo-language and the self-check of the tables.
#include <algorithm>

#include "ui/tr/tables.h"
#include "ui/tr/tr.h"

namespace tr {
namespace {

// Gives the accented letter as a UTF-8 string, or null when there is none (as for 'b', 'm' and
// 'F'); pseudo() then copies the byte unchanged.
const char* accent(unsigned char c) {
  switch (c) {
    case 'a': return "á"; case 'A': return "Á";
    case 'c': return "ç"; case 'C': return "Ç";
    case 'd': return "đ"; case 'D': return "Đ";
    case 'e': return "é"; case 'E': return "É";
    case 'f': return "ƒ";
    case 'g': return "ğ"; case 'G': return "Ğ";
    case 'h': return "ĥ"; case 'H': return "Ĥ";
    case 'i': return "í"; case 'I': return "Í";
    case 'j': return "ĵ"; case 'J': return "Ĵ";
    case 'k': return "ķ"; case 'K': return "Ķ";
    case 'l': return "ĺ"; case 'L': return "Ĺ";
    case 'n': return "ñ"; case 'N': return "Ñ";
    case 'o': return "ö"; case 'O': return "Ö";
    case 'r': return "ŕ"; case 'R': return "Ŕ";
    case 's': return "š"; case 'S': return "Š";
    case 't': return "ţ"; case 'T': return "Ţ";
    case 'u': return "ü"; case 'U': return "Ü";
    case 'w': return "ŵ"; case 'W': return "Ŵ";
    case 'y': return "ý"; case 'Y': return "Ý";
    case 'z': return "ž"; case 'Z': return "Ž";
    default: return nullptr;
  }
}

// An empty list gives `none`, so a message can read "has no places, English {name}".
std::string braces(std::vector<std::string> names, const char* none) {
  if (names.empty()) return none;
  std::string s;
  for (const std::string& n : names) s += "{" + n + "}";
  return s;
}

} // namespace

std::string pseudo(const std::string& english) {
  std::string out = "[";
  size_t n = 0;
  for (size_t i = 0; i < english.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(english[i]);
    // A placeholder is copied whole, because an accented name would no longer match its value in
    // fill(). A "{" that is never closed goes on as an ordinary character.
    if (c == '{') {
      size_t close = english.find('}', i);
      if (close != std::string::npos) {
        out.append(english, i, close - i + 1);
        i = close;
        continue;
      }
    }
    if (const char* a = accent(c)) {
      out += a;
    } else {
      out += static_cast<char>(c);
    }
    // This counts characters, not bytes: a UTF-8 lead byte counts once, while continuation bytes
    // (0x80 to 0xBF) and control characters don't count.
    if ((c >= 0x20 && c <= 0x7F) || c >= 0xC0) ++n;
  }
  if (n > 0) {
    // The text grows by four tenths, rounded up. Ten characters give 49 / 10 = 4: the space added
    // next and three "~". One character gives 1, so only the space.
    size_t filler = (4 * n + 9) / 10;
    out += ' ';
    for (size_t k = 1; k < filler; ++k) out += k % 5 == 0 ? ' ' : '~';
  }
  out += "]";
  return out;
}

std::vector<std::string> check(const tables& t) {
  std::vector<std::string> lines;
  // A null key reads as "", since a std::string can't be made from a null pointer.
  auto key = [&](std::uint64_t id) { return std::string(t.key[id] ? t.key[id] : ""); };
  for (std::uint64_t id = 0; id < t.count; ++id) {
    for (std::uint64_t earlier = 0; earlier < id; ++earlier) {
      if (key(earlier) == key(id)) {
        lines.push_back("the ID " + key(id) + " is in en.inc twice");
        // One line per repeated ID is enough: a key present three times gives two lines, not
        // three.
        break;
      }
    }
    if (!t.en[id] || !t.en[id][0]) lines.push_back(key(id) + ": no English");
  }
  for (int k = 1; k <= 12; ++k) {
    std::string name = std::string(code(k)) + ".inc";
    std::vector<int> given(t.count, 0);
    const data::entry* e = t.table[k];
    for (std::uint64_t i = 0; e && i < t.table_count[k]; ++i) {
      std::uint16_t id = e[i].id;
      // This test has to come first, as the ID indexes `given`, the keys and the English texts
      // below.
      if (id >= t.count) {
        lines.push_back(name + ": an entry for an ID that isn't in en.inc");
        continue;
      }
      // An empty text is counted here too, so it is reported as empty and not also as
      // untranslated.
      if (given[id]++ > 0) lines.push_back(name + ": " + key(id) + " is translated twice");
      if (!e[i].text || !e[i].text[0]) {
        lines.push_back(name + ": " + key(id) + " is empty");
        continue;
      }
      // Both lists are sorted because a translation may put its places in another order. Repeats
      // still matter: "{a} {a}" doesn't match "{a}".
      std::vector<std::string> mine = places(e[i].text), theirs = places(t.en[id]);
      std::sort(mine.begin(), mine.end());
      std::sort(theirs.begin(), theirs.end());
      if (mine != theirs) {
        lines.push_back(name + ": " + key(id) + " has " + braces(mine, "no places") + ", English " +
                        braces(theirs, "none"));
      }
    }
    // A language with a null table has nothing marked in `given`, so each ID is listed for it.
    for (std::uint64_t id = 0; id < t.count; ++id) {
      if (!given[id]) lines.push_back(name + ": " + key(id) + " isn't translated");
    }
  }
  return lines;
}

std::vector<std::string> check() { return check(compiled()); }

} // namespace tr
