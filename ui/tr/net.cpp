// The network layer reports its failures in English; these are read back
// into lines so the menus can show them in their own language. The
// fragments here and the network layer's texts must stay in step.
#include <string_view>

#include "ui/tr/tr.h"

namespace tr {
namespace {

// A message without variable parts, which has to match from its first character to its last.
struct whole {
  const char* english;
  text id;
};

constexpr whole WHOLE[] = {
    {"The game couldn't start from the host's settings.", NET_HOST_SETTINGS},
    {"Your opponent couldn't finish connecting.", NET_OPPONENT_UNFINISHED},
    {"Couldn't reach the host: check the address, and that the host's game is waiting.", NET_HOST_UNREACHED},
    {"The connection to your opponent was lost.", NET_LOST},
    {"Connection interrupted", NET_INTERRUPTED},
    {"Your opponent is playing another game.", NET_OPPONENT_OTHER_GAME},
    {"Your game files (the ROM) aren't the same as your opponent's.", NET_OPPONENT_OTHER_ROM},
    {"The host is playing another game.", NET_HOST_OTHER_GAME},
    {"Your game files (the ROM) aren't the same as the host's.", NET_HOST_OTHER_ROM},
    {"The host couldn't take you.", NET_HOST_REFUSED},
    {"The game couldn't start.", NET_GAME_NOT_STARTED},
    {"Your opponent left the match.", NET_OPPONENT_LEFT},
    {"The game couldn't go back to a frame (rollback).", NET_ROLLBACK_FAILED},
    {"You left the match.", NET_YOU_LEFT},
    {"Couldn't start the network (Winsock).", NET_WINSOCK},
    {"The match's start couldn't be loaded.", NET_WATCH_START},
};

constexpr std::string_view VERSION_END = ": you both need the same version.";
constexpr std::string_view YOU_HAVE = ", you have ";
constexpr std::string_view PORT_MARK = " (another program may have it): ";

// The value stays a plain line, so line::in() tries it with from_net() again when rendering: a
// value that is itself a known message is translated too.
line sub(std::string_view s) { return line::plain(std::string(s)); }

line with(text id, std::initializer_list<std::pair<const char*, std::string_view>> parts) {
  // The parts are views into the caller's string; sub() copies them, so the line can outlive it.
  line l(id);
  for (const auto& [name, value] : parts) l.args.emplace_back(name, sub(value));
  return l;
}

// "<prefix>{theirs}, you have {mine}: you both need the same version."
bool version(std::string_view s, std::string_view prefix, text id, line& out) {
  if (!s.starts_with(prefix) || !s.ends_with(VERSION_END)) return false;
  // The search starts one character after the prefix, so `theirs` is never empty. "The host has
  // 1.2, you have 1.3" and the ending give a mark at 16, theirs "1.2" and mine "1.3".
  size_t mark = s.find(YOU_HAVE, prefix.size() + 1);
  size_t end = s.size() - VERSION_END.size();
  // Without these tests the unsigned length of `mine` below could wrap round to a huge number.
  if (mark == std::string_view::npos || mark + YOU_HAVE.size() > end) return false;
  out = with(id, {{"theirs", s.substr(prefix.size(), mark - prefix.size())},
                  {"mine", s.substr(mark + YOU_HAVE.size(), end - mark - YOU_HAVE.size())}});
  return true;
}

// "<prefix>{name}." with the final full stop required.
bool dotted(std::string_view s, std::string_view prefix, const char* name, text id, line& out) {
  // The size test makes sure that the last character lies after the prefix, so the length below
  // can't go under zero. Only the final full stop is dropped: "a.b." gives "a.b".
  if (!s.starts_with(prefix) || s.size() <= prefix.size() || s.back() != '.') return false;
  out = with(id, {{name, s.substr(prefix.size(), s.size() - prefix.size() - 1)}});
  return true;
}

// Whatever follows the prefix becomes "why", even when it is empty.
bool rest(std::string_view s, std::string_view prefix, text id, line& out) {
  if (!s.starts_with(prefix)) return false;
  out = with(id, {{"why", s.substr(prefix.size())}});
  return true;
}

// The first PORT_MARK divides the text: "Couldn't use port 7000 (another program may have it):
// busy" gives port "7000" and why "busy".
bool port_taken(std::string_view s, line& out) {
  constexpr std::string_view prefix = "Couldn't use port ";
  if (!s.starts_with(prefix)) return false;
  size_t mark = s.find(PORT_MARK, prefix.size());
  if (mark == std::string_view::npos) return false;
  out = with(NET_PORT_TAKEN, {{"port", s.substr(prefix.size(), mark - prefix.size())},
                              {"why", s.substr(mark + PORT_MARK.size())}});
  return true;
}

} // namespace

// Whole messages are compared first, then the patterns in turn until one matches. A pattern that
// fails leaves `out` untouched, so they can share it. An unknown text comes back plain with id -1,
// which is how line::in() tells that nothing was recognised.
line from_net(const std::string& english) {
  for (const whole& w : WHOLE) {
    if (english == w.english) return line(w.id);
  }
  std::string_view s = english;
  line out;
  if (version(s, "Your opponent has ", NET_OPPONENT_VERSION, out) ||
      version(s, "The host has ", NET_HOST_VERSION, out) ||
      dotted(s, "The match went out of step (a desync) at frame ", "frame", NET_DESYNC_AT, out) ||
      rest(s, "Couldn't open a UDP socket: ", NET_NO_SOCKET, out) ||
      rest(s, "Couldn't open a port: ", NET_NO_PORT, out) || port_taken(s, out) ||
      dotted(s, "Couldn't find ", "host", NET_NO_HOST, out)) {
    return out;
  }
  return line::plain(english);
}

} // namespace tr
