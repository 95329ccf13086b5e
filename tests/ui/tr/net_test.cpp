/*
 * Checks that tr::from_net turns a finished English network message into a catalogue id with named
 * arguments, and leaves a text it doesn't know as it is. One table gives messages with the id and
 * arguments expected, and renders each line back through en(). A second holds near misses that
 * must stay plain, and the last test starts from the catalogue's own English.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/tr/tr.h"

namespace {

// The network layer's texts, as it builds them from its values.
std::string host_version(const std::string& theirs, const std::string& mine) {
  return "The host has " + theirs + ", you have " + mine + ": you both need the same version.";
}

using Subs = std::vector<std::pair<std::string, std::string>>;

// Keeps the order of l.args, so an expected list must name its arguments in that same order to
// compare equal.
Subs subs(const tr::line& l) {
  Subs s;
  for (const auto& [name, sub] : l.args) {
    // Only the text is copied below, so an argument carrying an id of its own would go unnoticed
    // without this check.
    EXPECT_EQ(sub.id, -1);
    s.emplace_back(name, sub.text);
  }
  return s;
}

TEST(TrFromNet, KnownTextsBecomeIdsAndRenderBackIdentically) {
  struct Case {
    std::string text;
    tr::text id;
    Subs subs;
  };
  const Case cases[] = {
      {"Connection interrupted", tr::NET_INTERRUPTED, {}},
      {"Couldn't start the network (Winsock).", tr::NET_WINSOCK, {}},
      {host_version("1.2", "1.3"), tr::NET_HOST_VERSION, {{"theirs", "1.2"}, {"mine", "1.3"}}},
      {host_version("v0.1.16", ""), tr::NET_HOST_VERSION, {{"theirs", "v0.1.16"}, {"mine", ""}}},
      {"Your opponent has 2.0, you have 1.9: you both need the same version.", tr::NET_OPPONENT_VERSION,
       {{"theirs", "2.0"}, {"mine", "1.9"}}},
      {"The match went out of step (a desync) at frame 1234.", tr::NET_DESYNC_AT, {{"frame", "1234"}}},
      {"Couldn't open a UDP socket: ", tr::NET_NO_SOCKET, {{"why", ""}}},
      {"Couldn't open a port: Permission denied", tr::NET_NO_PORT, {{"why", "Permission denied"}}},
      {"Couldn't use port 7700 (another program may have it): Address already in use", tr::NET_PORT_TAKEN,
       {{"port", "7700"}, {"why", "Address already in use"}}},
      {"Couldn't find lobby.example.", tr::NET_NO_HOST, {{"host", "lobby.example"}}},
  };
  for (const Case& c : cases) {
    tr::line l = tr::from_net(c.text);
    EXPECT_EQ(l.id, c.id.id) << c.text;
    EXPECT_EQ(subs(l), c.subs) << c.text;
    // For example, "1.2" and "1.3" put back into NET_HOST_VERSION must give the very sentence
    // host_version built.
    EXPECT_EQ(l.en(), c.text);
  }
}

TEST(TrFromNet, AnythingElseStaysAPlainString) {
  // Near misses: a full stop too many or too few, a text cut short, or an empty "theirs", though
  // an empty "mine" is accepted above.
  const std::string plain[] = {
      "Connection interrupted.",
      "",
      "The host has , you have 1.3: you both need the same version.",
      "Couldn't use port 7700",
      "The match went out of step (a desync) at frame 1234",
      "Couldn't find the host",
      "Something else entirely.",
  };
  for (const std::string& text : plain) {
    tr::line l = tr::from_net(text);
    EXPECT_EQ(l.id, -1) << text;
    EXPECT_EQ(l.text, text);
    EXPECT_TRUE(l.args.empty());
  }
}

TEST(TrFromNet, WholeTextsAreTheCataloguesEnglish) {
  // Each recognised text must read back exactly as its id's English text.
  for (tr::text id : {tr::NET_HOST_SETTINGS, tr::NET_OPPONENT_UNFINISHED, tr::NET_HOST_UNREACHED, tr::NET_LOST,
                      tr::NET_INTERRUPTED, tr::NET_OPPONENT_OTHER_GAME, tr::NET_OPPONENT_OTHER_ROM,
                      tr::NET_HOST_OTHER_GAME, tr::NET_HOST_OTHER_ROM, tr::NET_HOST_REFUSED, tr::NET_GAME_NOT_STARTED,
                      tr::NET_OPPONENT_LEFT, tr::NET_ROLLBACK_FAILED, tr::NET_YOU_LEFT, tr::NET_WINSOCK,
                      tr::NET_WATCH_START}) {
    std::string english = tr::get(id, tr::ENGLISH);
    // An unrecognised text would come back with id -1 and fail here.
    EXPECT_EQ(tr::from_net(english).id, id.id) << english;
  }
}

} // namespace
