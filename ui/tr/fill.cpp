/*
 * Fills named placeholders in texts and renders messages that are kept as data. One walker splits
 * a text into literal stretches and names, both for filling and for listing the names. A line with
 * an id renders its arguments first, in the same language, and then puts the results into its own
 * text. A plain line is first tried as a network message, unless the language is English.
 */
#include <cstring>

#include "ui/tr/tr.h"

namespace tr {
namespace {

// Walks the "{name}" placeholders of a text: calls `literal` for the text
// between them and `place` for each name. A "{" with no "}" after it ends
// the walk; it and the rest are literal.
template <class Literal, class Place>
void walk(std::string_view text, Literal literal, Place place) {
  size_t pos = 0;
  while (true) {
    size_t open = text.find('{', pos);
    // The name runs to the first "}" after the "{", so "{a{b}" has the name "a{b".
    size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) break;
    literal(text.substr(pos, open - pos));
    place(text.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  literal(text.substr(pos));
}

template <class Values>
std::string fill_pairs(std::string_view text, const Values& values) {
  std::string out;
  out.reserve(text.size());
  walk(
      text, [&](std::string_view s) { out += s; },
      [&](std::string_view name) {
        // The first pair with the name wins. Its value is appended as it is and not walked again,
        // so braces inside a value stay literal.
        for (const auto& [n, v] : values) {
          if (name == n) {
            out += v;
            return;
          }
        }
        out += '{';
        out += name;
        out += '}';
      });
  return out;
}

} // namespace

std::string fill(const std::string& text, fill_list values) { return fill_pairs(text, values); }

std::string fill(text id, fill_list values) { return fill_pairs(get(id), values); }

std::vector<std::string> places(const char* text) {
  std::vector<std::string> names;
  if (!text) return names;
  walk(
      text, [](std::string_view) {}, [&](std::string_view name) { names.emplace_back(name); });
  return names;
}

line::line(tr::text id, std::initializer_list<std::pair<const char*, line>> list) : id(id.id) {
  args.reserve(list.size());
  for (const auto& [name, sub] : list) args.emplace_back(name, sub);
}

line line::plain(std::string s) {
  line l;
  l.text = std::move(s);
  return l;
}

std::string line::in(lang language) const {
  if (id < 0) {
    if (language != ENGLISH && !text.empty()) {
      line known = from_net(text);
      // Only a recognised message is rendered again. from_net() returns an unknown text as the
      // same plain line, and rendering that here would recurse without end.
      if (known.id >= 0) return known.in(language);
    }
    return text;
  }
  std::vector<std::pair<std::string, std::string>> values;
  values.reserve(args.size());
  for (const auto& [name, sub] : args) values.emplace_back(name, sub.in(language));
  return fill_pairs(get(tr::text{static_cast<std::uint16_t>(id)}, language), values);
}

std::string line::str() const { return in(current()); }

std::string line::en() const { return in(ENGLISH); }

} // namespace tr
