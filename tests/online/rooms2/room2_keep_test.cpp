// The Rooms 2 membership kept across a restart ("room2.txt"): what is
// written and with which rights, when it is asked back (same code, within 12
// hours, well-formed keys), a failed write; and the ways out of a room told
// to the stand-in lobby: leave, close, and the file going with the record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "board/halden.h"
#include "online/online.h"
#include "online/stand_in/stand_in_lobby.h"
#include "support/read_file.h"

namespace {

using kxtest::read_file;

// 64 hex digits, the longest member id these cases expect to be read back; the malformed files
// below add one digit to it and expect a refusal.
const std::string mid64(64, 'a');
// A member key of 32 hex digits; the same key one digit short is refused below.
const std::string mkey = "0123456789abcdef0123456789abcdef";
const std::string owner = "fedcba9876543210fedcba9876543210";
constexpr double ten_am = 1765879200000.0;  // some day at 10:00 UTC, in ms since 1970
constexpr double hour = 3600000.0;

// Points the membership file into a fresh folder and the clock at `wall`, so a case ages a kept
// membership by assigning `wall` instead of waiting. member() and enter() both replace the whole
// record, which leaves the file as the one thing carried from one record to the next, as across a
// restart.
class Room2Keep : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An array, not a pointer to a literal: mkdtemp writes the folder's real name over the
        // X's.
        char tmpl[] = "/tmp/kx_room2_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        online.rooms2().room2_path = dir + "/room2.txt";
        // Reads `wall` at each call, so a change made in the middle of a case counts from the next
        // keep or enter on.
        online.rooms2().wall_ms = [this] { return wall; };
    }
    void TearDown() override
    {
        std::remove(online.rooms2().room2_path.c_str());
        // rmdir takes an empty folder only, so the file has to go first; when a case has already
        // removed it, the failed remove does no harm.
        rmdir(dir.c_str());
    }
    // A record as an answered enter leaves it.
    void member(const std::string& code, const std::string& mid, const std::string& key, const std::string& own)
    {
        online.rooms2().room2 = std::make_unique<Online::Room2>();
        online.rooms2().room2->code = code;
        online.rooms2().room2->mid = mid;
        online.rooms2().room2->mkey = key;
        online.rooms2().room2->owner_key = own;
    }
    // A new record for an enter of `code`; what the enter would add to its body.
    std::string enter(const std::string& code)
    {
        // An empty record: an owner key or ask_back seen afterwards can only have come from the
        // file.
        online.rooms2().room2 = std::make_unique<Online::Room2>();
        online.rooms2().room2->code = code;
        ::testing::internal::CaptureStderr();
        const std::string extra = online.rooms2().room2_kept();
        log = ::testing::internal::GetCapturedStderr();
        return extra;
    }

    hdn::Halden board;
    Online online{board};
    std::string dir;
    std::string log;
    double wall = ten_am;
};

TEST_F(Room2Keep, WrittenWholeForItsOwnerAlone)
{
    member("ABCDEF", mid64, mkey, owner);
    online.rooms2().room2_keep();
    // One line of code, member id, member key, owner key and time, separated by spaces. The time
    // is printed as whole milliseconds, which a double holds exactly at this size.
    EXPECT_EQ(read_file(online.rooms2().room2_path), "ABCDEF " + mid64 + " " + mkey + " " + owner + " 1765879200000\n");
    struct stat st {};
    ASSERT_EQ(stat(online.rooms2().room2_path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode; 0600 is read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(access((online.rooms2().room2_path + ".tmp").c_str(), F_OK), 0);

    // The same membership is not written again; a changed one is.
    { std::ofstream(online.rooms2().room2_path) << "other\n"; }
    // "other" serves as a marker: a second write would replace it, so finding it intact shows that
    // this keep left the file alone.
    online.rooms2().room2_keep();
    EXPECT_EQ(read_file(online.rooms2().room2_path), "other\n");
    // Losing the owner key makes the membership a different one, so it is written again with "-"
    // in the key's place and the new time, 1765879200000 + 1000.
    online.rooms2().room2->owner_key.clear();
    wall += 1000;
    online.rooms2().room2_keep();
    EXPECT_EQ(read_file(online.rooms2().room2_path), "ABCDEF " + mid64 + " " + mkey + " - 1765879201000\n");
}

TEST_F(Room2Keep, AskedBackForTheSameCodeWithinTwelveHours)
{
    member("ABCDEF", mid64, mkey, owner);
    online.rooms2().room2_keep();

    // 12 h less 60000 ms is 43140000 ms, the 719 min expected in the log.
    wall = ten_am + 12 * hour - 60000;  // 21:59
    EXPECT_EQ(enter("ABCDEF"), ",\"mid\":\"" + mid64 + "\",\"mkey\":\"" + mkey + "\"");
    EXPECT_TRUE(online.rooms2().room2->ask_back);
    EXPECT_EQ(online.rooms2().room2->owner_key, owner);
    EXPECT_NE(log.find("Rooms 2: a membership of this room from before (made 719 min ago): asking for it back"),
              std::string::npos)
        << log;

    // Exactly 12 h is already too old: the limit itself is outside the allowed time.
    wall = ten_am + 12 * hour;  // 22:00
    EXPECT_EQ(enter("ABCDEF"), "");
    EXPECT_FALSE(online.rooms2().room2->ask_back);
    EXPECT_EQ(online.rooms2().room2->owner_key, "");
    // Back to an age of 1 h, so that the other room code alone can be the reason for the refusal.
    wall = ten_am + hour;
    EXPECT_EQ(enter("ABCDEG"), "");
    // Read, never changed or removed by the reading.
    EXPECT_EQ(read_file(online.rooms2().room2_path), "ABCDEF " + mid64 + " " + mkey + " " + owner + " 1765879200000\n");
}

TEST_F(Room2Keep, MalformedFilesAskForANewPlace)
{
    // Where a time is given as a plain number it equals `wall`, so age can't be what refuses those
    // rows. "nan" and "-inf" are there because number parsers commonly accept them, and every
    // ordered comparison with NaN is false, so an age limit alone may not stop it.
    const std::string files[] = {
        "",
        "ABCDEF " + mid64 + " " + mkey + " -\n",                               // no time
        "ABCDEF " + mid64 + "b " + mkey + " - 1765879200000\n",                // a 65-digit member id
        "ABCDEF xyz " + mkey + " - 1765879200000\n",                           // no hex
        "ABCDEF 12 " + mkey.substr(1) + " - 1765879200000\n",                  // a short key
        "ABCDEF 12 " + mkey + " - nan\n",
        "ABCDEF 12 " + mkey + " - -inf\n",
    };
    for (const std::string& text : files) {
        { std::ofstream(online.rooms2().room2_path) << text; }
        EXPECT_EQ(enter("ABCDEF"), "") << text;
        EXPECT_FALSE(online.rooms2().room2->ask_back) << text;
    }
    // A short member id and no owner key: asked back, no owner key taken.
    { std::ofstream(online.rooms2().room2_path) << "ABCDEF 1 " + mkey + " - 1765879200000\n"; }
    // The counterpart to the refused rows: an id may be as short as one digit, and "-" is read as
    // no owner key, not as a key of that text.
    EXPECT_EQ(enter("ABCDEF"), ",\"mid\":\"1\",\"mkey\":\"" + mkey + "\"");
    EXPECT_EQ(online.rooms2().room2->owner_key, "");
}

TEST_F(Room2Keep, AFailedWriteIsTriedAgainAtTheNextKeep)
{
    member("ABCDEF", "12", mkey, "");
    const std::string path = online.rooms2().room2_path;
    // The folder "missing" is never made, so the file can't be created there.
    online.rooms2().room2_path = dir + "/missing/room2.txt";
    online.rooms2().room2_keep();
    // kept_line must stay empty after a failure. If it held the unwritten line, the next keep
    // would take the membership for already written and skip it.
    EXPECT_EQ(online.rooms2().room2->kept_line, "");
    online.rooms2().room2_path = path;
    online.rooms2().room2_keep();
    EXPECT_EQ(read_file(path), "ABCDEF 12 " + mkey + " - 1765879200000\n");
}

TEST_F(Room2Keep, TheBodyNamesTheMembership)
{
    member("ABCDEF", "12", mkey, "");
    EXPECT_EQ(online.rooms2().room2_body(""), "{\"code\":\"ABCDEF\",\"mid\":\"12\",\"mkey\":\"" + mkey + "\"}");
    // The extra part brings its own leading comma and goes in before the closing brace.
    EXPECT_EQ(online.rooms2().room2_body(",\"op\":\"ready\""),
              "{\"code\":\"ABCDEF\",\"mid\":\"12\",\"mkey\":\"" + mkey + "\",\"op\":\"ready\"}");
}

// Waits (at most 5 s) for the lobby to have received a request to `path`.
std::vector<kxtest::StandInLobby::Request> wait_for(const kxtest::StandInLobby& lobby, const std::string& path)
{
    for (int i = 0; i < 500; i++) {
        // The request arrives while the test runs on, hence the polling. On a timeout the empty
        // result fails the caller's size check.
        auto got = lobby.requests(path);
        if (!got.empty())
            return got;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

class Room2Out : public Room2Keep {
protected:
    void SetUp() override
    {
        // Has to come first: it sets the temporary path that room2_keep() below writes to.
        Room2Keep::SetUp();
        ASSERT_TRUE(lobby.up());
        online.activity().lobby_url = lobby.base_url();
        // A room made at the lobby; this side is its creator.
        auto f = Online::fetch("POST", lobby.base_url() + "/v2/room/create",
                               R"({"game":"ostrand3","version":"1.0","name":"ANN"})", 5000, 1 << 20);
        for (int i = 0; i < 500 && !f->done.load(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(f->status, 200) << f->body;
        kxnet::json::Value v;
        ASSERT_TRUE(kxnet::json::parse(f->body, v));
        member(v["code"].text, v["mid"].text, v["mkey"].text, v["owner_key"].text);
        online.activity().room_code = v["code"].text;
        online.rooms2().room2_keep();
        // Makes sure the file exists now; otherwise its absence after a leave or close would prove
        // nothing.
        ASSERT_EQ(access(online.rooms2().room2_path.c_str(), F_OK), 0);
    }
    kxtest::StandInLobby lobby;
};

TEST_F(Room2Out, LeavingTellsTheLobbyAndForgetsTheMembership)
{
    // Taken before leaving, since room2_leave() drops the record that the body is built from.
    const std::string body = online.rooms2().room2_body("");
    const std::string code = online.rooms2().room2->code;
    online.room2_leave(false);
    EXPECT_FALSE(online.rooms2().room2);
    EXPECT_NE(access(online.rooms2().room2_path.c_str(), F_OK), 0);
    const auto got = wait_for(lobby, "/v2/room/leave");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, body);
    // The lobby took it: its only member gone, the room with it.
    for (int i = 0; i < 200 && lobby.room2("{\"code\":" + kxtest::json_text(code) + "}").kind != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(lobby.room2("{\"code\":" + kxtest::json_text(code) + "}").kind, 0);
}

TEST_F(Room2Out, OnlyTheOwnerCloses)
{
    const std::string code = online.rooms2().room2->code;
    const std::string key = online.rooms2().room2->owner_key;
    // The key is set aside to show that a close without it leaves the record in place, then put
    // back for the close that counts.
    online.rooms2().room2->owner_key.clear();
    online.room2_close();
    ASSERT_TRUE(online.rooms2().room2);  // without the owner key nothing happens
    online.rooms2().room2->owner_key = key;
    online.room2_close();
    EXPECT_FALSE(online.rooms2().room2);
    EXPECT_NE(access(online.rooms2().room2_path.c_str(), F_OK), 0);
    Online::Notice n;
    ASSERT_TRUE(online.next_notice(n));
    EXPECT_EQ(n.kind, 6);
    EXPECT_EQ(n.text.en(), "The room was closed.");
    const auto got = wait_for(lobby, "/v2/room/close");
    ASSERT_EQ(got.size(), 1u);
    // A close is proved by the owner key, where a leave names the member by mid and mkey.
    EXPECT_EQ(got[0].body, "{\"code\":\"" + code + "\",\"owner_key\":\"" + key + "\"}");
    // The lobby may still be handling the request, so its room is polled for up to 200 waits of 10
    // ms, 2 s in all.
    for (int i = 0; i < 200 && lobby.room2("{\"code\":" + kxtest::json_text(code) + "}").kind != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(lobby.room2("{\"code\":" + kxtest::json_text(code) + "}").kind, 0);
}

TEST_F(Room2Out, EndingNamesTheReason)
{
    struct Row {
        const char* why;
        const char* line;
    };
    for (Row r : {Row{"ready", "You missed your turn three times: you're out of the room."},
                  Row{"gone", "You were away too long: you're out of the room."}, Row{"other", "You left the room."}}) {
        // The first row ends the record made in SetUp; each end drops the record, so the later
        // rows need a new one.
        if (!online.rooms2().room2)
            member("ABCDEF", "12", mkey, "");
        online.rooms2().room2_end(r.why);
        EXPECT_FALSE(online.rooms2().room2);
        Online::Notice n;
        ASSERT_TRUE(online.next_notice(n));
        EXPECT_EQ(n.kind, 6);
        EXPECT_EQ(n.text.en(), r.line);
    }
    // Ending the room this way, unlike room2_leave(), tells the lobby no leave.
    EXPECT_TRUE(lobby.requests("/v2/room/leave").empty());
}

}  // namespace
