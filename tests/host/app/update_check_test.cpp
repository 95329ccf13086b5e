// The update check's reading: release versions and their order as tables,
// the request's address, the answer reader over crafted release lists, the
// start-up decision and taking the answer into the settings, the note's
// conditions; answers read from a local file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <string>

#include "host/temp_folder.h"
#include "host/app/update_check.h"

namespace {

using update_check::Result;
using update_check::Version;

// The expected addresses below are built from the settings' own prefix, so the tests hold for
// whichever host and owner it names.
const std::string page_prefix = settings::release_page_prefix;
// The page a release of this project has for the tag. release() writes it into the crafted answers
// and the answer table expects it back, so both sides must keep using this one spelling.
std::string page(const std::string& tag) { return page_prefix + "kx3-recomp/releases/tag/" + tag; }

// Parses each row into a Version that already holds something, then compares the parts. After the
// table come the limits on length, which are easier to build than to spell out.
TEST(UpdateVersions, WhatParses)
{
    struct Case {
        const char* text;
        bool ok;
        // Left empty in the rows that are refused, where it isn't compared.
        std::vector<int64_t> numbers;
        const char* pre;
    };
    // One to four numbers are taken, each of nine digits at most: 999999999 passes and 1234567890
    // doesn't. The text after the first hyphen is kept whole, later hyphens and dots included, so
    // "v1.0-rc.1-x" gives {1, 0} and "rc.1-x". Endings that mark a build between releases, a count
    // with a commit or "dirty", make the whole version fail instead of becoming a pre-release.
    const Case cases[] = {
        {"v0.1.23-alpha", true, {0, 1, 23}, "alpha"},
        {"V1.2", true, {1, 2}, ""},
        {"7", true, {7}, ""},
        {"v1.0.0-beta3", true, {1, 0, 0}, "beta3"},
        {"v1.2.3.4", true, {1, 2, 3, 4}, ""},
        {"v999999999", true, {999999999}, ""},
        {"v1.0-rc.1-x", true, {1, 0}, "rc.1-x"},
        {"v1.2.3-x-4-gabc", true, {1, 2, 3}, "x-4-gabc"},  // three hex digits: not a commit
        {"v1.2.3-x-4-gabc1234", false, {}, ""},             // a build past a tag
        {"v1.2.3-x-4-gabcd", false, {}, ""},                // four hex digits are enough
        {"v1.2.3-4-gabc1234", false, {}, ""},
        {"v1.2.3-dirty", false, {}, ""},
        {"v1.2.3-beta-dirty", false, {}, ""},
        {"v1.2.3.4.5", false, {}, ""},
        {"v1.", false, {}, ""},
        {"1234567890", false, {}, ""},
        {"v1.0-", false, {}, ""},
        {"v1.0-1abc", false, {}, ""},
        {"v1.0-a--b", false, {}, ""},
        {"v1.0-a_b", false, {}, ""},
        {"v1.0+build", false, {}, ""},
        {"v", false, {}, ""},
        {"", false, {}, ""},
        {"vv1", false, {}, ""},
        {".1", false, {}, ""},
    };
    for (const Case& c : cases) {
        Version v;
        // A leftover number, to show that a parse replaces what was there: one that only appended
        // would give {42, 0, 1, 23} for the first row.
        v.numbers = {42};
        EXPECT_EQ(update_check::parse_version(c.text, v), c.ok) << c.text;
        // Only a successful parse promises anything about v, so callers must look at the return
        // value before they use the fields.
        if (c.ok) {
            EXPECT_EQ(v.numbers, c.numbers) << c.text;
            EXPECT_EQ(v.pre, c.pre) << c.text;
        }
    }
    // The pre-release text may have 40 characters and not 41. The dereferenced unique_ptr gives
    // the out parameter an lvalue to bind to, which lives until the end of the statement.
    EXPECT_TRUE(update_check::parse_version("v1.0-" + std::string(40, 'a'), *std::make_unique<Version>()));
    EXPECT_FALSE(update_check::parse_version("v1.0-" + std::string(41, 'a'), *std::make_unique<Version>()));
    // A number of 63 digits wouldn't fit in an int64_t, which holds 18 full digits and some of 19,
    // so it has to be refused and not wrapped round.
    EXPECT_FALSE(update_check::parse_version("1." + std::string(63, '1'), *std::make_unique<Version>()));
}

TEST(UpdateVersions, PrereleaseRank)
{
    // The result is the offset at which a closing "beta" or "rc", with up to nine digits, begins,
    // or -1 when there is none. In "alpha-rc2" the part before it, "alpha-", is six characters
    // long, hence 6. Anything after the digits spoils the match, as in "rc1.2", and so does a
    // tenth digit.
    const std::pair<const char*, int> cases[] = {
        {"beta", 0},  {"beta12", 0},    {"rc1", 0}, {"alpha-rc2", 6}, {"x-beta123456789", 2},
        {"", -1},     {"alpha", -1},    {"beta1234567890", -1}, {"rc-x", -1}, {"betax", -1}, {"rc1.2", -1},
    };
    for (const auto& [pre, rank] : cases)
        EXPECT_EQ(update_check::prerelease_rank(pre), rank) << pre;
}

// Each row orders strictly before the next; equal spellings give 0.
TEST(UpdateVersions, OrderAsAChain)
{
    // Several neighbours would swap if compared as text: alpha.2 and alpha.10, beta2 and beta10,
    // 1.9.9 and 1.10.0. A version without pre-release text comes after all of its candidates, so
    // v1.0.0 follows v1.0.0-rc1.
    const char* const chain[] = {
        "v1.0.0-alpha-beta2", "v1.0.0-alpha-rc1",  // tagged candidates of "alpha" come before it
        "v1.0.0-alpha", "v1.0.0-alpha.2", "v1.0.0-alpha.10", "v1.0.0-alpha.x", "v1.0.0-beta", "v1.0.0-beta1",
        "v1.0.0-beta2", "v1.0.0-beta10", "v1.0.0-rc1", "v1.0.0", "v1.0.1", "v1.9.9", "v1.10.0", "v2",
    };
    // Both directions are asked for each pair, since a comparison that always said yes would pass
    // the first check alone. The bound is on i + 1 because the body reads that element.
    for (size_t i = 0; i + 1 < std::size(chain); ++i) {
        EXPECT_TRUE(update_check::is_newer_release(chain[i + 1], chain[i])) << chain[i + 1] << " after " << chain[i];
        EXPECT_FALSE(update_check::is_newer_release(chain[i], chain[i + 1])) << chain[i] << " before " << chain[i + 1];
    }
    Version a, b;
    ASSERT_TRUE(update_check::parse_version("v1.2", a));
    ASSERT_TRUE(update_check::parse_version("1.2.0", b));
    // Missing numbers count as zero: {1, 2} equals {1, 2, 0}. This calls compare_versions itself,
    // as is_newer_release answers false both for equal and for older.
    EXPECT_EQ(update_check::compare_versions(a, b), 0);
    // A version that doesn't parse on either side gives false, so neither an odd tag nor an odd
    // build can ever announce an update.
    EXPECT_FALSE(update_check::is_newer_release("v1.2.3-dirty", "v0.1"));
    EXPECT_FALSE(update_check::is_newer_release("v9", "nonsense"));
    // Pre-release identifiers: numbers before words, more identifiers after.
    EXPECT_EQ(update_check::compare_prerelease("1", "a"), -1);
    EXPECT_EQ(update_check::compare_prerelease("a.b", "a"), 1);
    EXPECT_EQ(update_check::compare_prerelease("a", "a.b"), -1);  // fewer fields first
    EXPECT_EQ(update_check::compare_prerelease("ab", "abc"), -1);
    // Empty text means the finished release, which ranks above any pre-release, although an empty
    // string would sort first as text.
    EXPECT_EQ(update_check::compare_prerelease("", "x"), 1);
    EXPECT_EQ(update_check::compare_prerelease("a.1", "a.1"), 0);
}

TEST(UpdateVersions, AddressTagAndPage)
{
    const std::string api = update_check::releases_api("kx3-recomp");
    // The release pages are "https://" + host + "/" + owner + "/"; the code
    // host's API answers at "https://api." + host + "/repos/" + owner + "/" + project.
    const size_t host_end = page_prefix.find('/', 8);
    // Stops the test here, because npos + 1 wraps to 0 and the address expected below would be put
    // together from the wrong pieces.
    ASSERT_NE(host_end, std::string::npos) << page_prefix;
    EXPECT_EQ(api, "https://api." + page_prefix.substr(8, host_end - 8) + "/repos/" + page_prefix.substr(host_end + 1) +
                       "kx3-recomp");
    // A build outside the beta and rc line asks for the one latest release, which GitHub picks
    // without pre-releases. A beta build needs those too, so it gets a list of ten and chooses
    // itself. The answer reader therefore has to take a single object as well as an array.
    EXPECT_EQ(update_check::releases_url("kx3-recomp", "v0.1.23-alpha"), api + "/releases/latest");
    EXPECT_EQ(update_check::releases_url("kx3-recomp", "v1.0.0-beta3"), api + "/releases?per_page=10");
    EXPECT_EQ(update_check::tag_without_v("v1.2"), "1.2");
    EXPECT_EQ(update_check::tag_without_v("V1.2"), "1.2");
    EXPECT_EQ(update_check::tag_without_v("1.2"), "1.2");
    EXPECT_EQ(update_check::tag_without_v(""), "");
    // The address has to match in host, owner and project, and a ".." is refused even after a
    // matching start, since it could lead out of the project's pages.
    EXPECT_TRUE(update_check::is_project_url(page("v1.0.0"), "kx3-recomp"));
    EXPECT_FALSE(update_check::is_project_url(page_prefix + "other/releases/tag/v1", "kx3-recomp"));
    EXPECT_FALSE(update_check::is_project_url("https://example.com/kx3-recomp/releases/tag/v1", "kx3-recomp"));
    EXPECT_FALSE(update_check::is_project_url(page_prefix + "kx3-recomp/releases/../x", "kx3-recomp"));
}

// ---------------------------------------------------------------- answers

std::string release(const std::string& tag, bool prerelease = false, bool draft = false, std::string url = "")
{
    // The default depends on the tag, so it can't stand in the parameter list; an empty url means
    // the tag's own page.
    if (url.empty())
        url = page(tag);
    // The texts are pasted in without JSON escaping, so tags and addresses passed here must hold
    // no quotes or backslashes.
    return R"({"tag_name":")" + tag + R"(","html_url":")" + url + R"(","prerelease":)" +
           (prerelease ? "true" : "false") + R"(,"draft":)" + (draft ? "true" : "false") + "}";
}

TEST(UpdateAnswer, ReleaseListsAsATable)
{
    struct Case {
        const char* what;
        int status;
        std::string body;
        const char* version;
        // 0 is a newer release, 1 a release that this build has no reason to announce, 2 an answer
        // with no usable release in it.
        int kind;
        const char* tag;
        std::string text;
    };
    const std::string alpha = "v0.1.23-alpha";
    // Bad entries are passed over one by one and don't spoil the rest of the list. Among those
    // left the highest version wins, not the first: the beta1 build is offered v1.0.0-rc1, listed
    // after beta2. Order matters only between equals, where v2.0 stays ahead of v2.0.0. For a
    // plain build the tag alone can rule a release out: v1.0.0-beta1 is skipped there although its
    // prerelease field is false.
    const Case cases[] = {
        {"newer latest", 200, release("v0.2.0"), "v0.1.23-alpha", 0, "v0.2.0", "v0.2.0 is out (this is v0.1.23-alpha)"},
        {"same", 200, release("v0.1.23-alpha"), "v0.1.23-alpha", 1, "v0.1.23-alpha",
         "the latest is v0.1.23-alpha: this one (v0.1.23-alpha) is up to date"},
        {"older", 200, release("v0.1.0"), "v0.1.23-alpha", 1, "v0.1.0",
         "the latest is v0.1.0: this one (v0.1.23-alpha) is up to date"},
        {"not a release build", 200, release("v0.2.0"), "v0.1.23-4-gabcdef0", 1, "v0.2.0",
         "the latest is v0.2.0; this build (v0.1.23-4-gabcdef0) has no release version, so it never says"},
        {"draft and prerelease skipped for a plain build", 200,
         "[" + release("v9.0.0", false, true) + "," + release("v8.0.0", true) + "," + release("v0.3.0") + "]",
         "v0.1.23-alpha", 0, "v0.3.0", "v0.3.0 is out (this is v0.1.23-alpha)"},
        {"a beta tag is not for a plain build", 200, "[" + release("v1.0.0-beta1") + "]", "v0.1.23-alpha", 2, "",
         "no release in the answer"},
        {"a beta build sees pre-releases", 200,
         "[" + release("v1.0.0-beta2", true) + "," + release("v1.0.0-rc1", true) + "," + release("v0.9.0") + "]",
         "v1.0.0-beta1", 0, "v1.0.0-rc1", "v1.0.0-rc1 is out (this is v1.0.0-beta1)"},
        {"the first of equals wins", 200,
         "[" + release("v2.0") + "," + release("v2.0.0", false, false, page("other")) + "]", "v1", 0, "v2.0",
         "v2.0 is out (this is v1)"},
        {"a page elsewhere is skipped", 200,
         "[" + release("v9.0.0", false, false, "https://evil.example/kx3-recomp/releases/tag/v9") + "," +
             release("v0.2.0") + "]",
         "v0.1.23-alpha", 0, "v0.2.0", "v0.2.0 is out (this is v0.1.23-alpha)"},
        {"a tag that doesn't parse is skipped", 200, "[" + release("latest") + "]", "v1", 2, "",
         "no release in the answer"},
        {"fields of the wrong type", 200, R"([{"tag_name":5,"html_url":"x"},7,"s",null])", "v1", 2, "",
         "no release in the answer"},
        {"empty list", 200, "[]", "v1", 2, "", "no release in the answer"},
        {"not JSON", 200, "<html>", "v1", 2, "", "the answer wasn't JSON"},
        {"a bare number", 200, "12", "v1", 2, "", "the answer wasn't JSON"},
        {"rate limit 429", 429, "{}", "v1", 2, "", "GitHub answered 429 (its rate limit?)"},
        {"rate limit 403", 403, "{}", "v1", 2, "", "GitHub answered 403 (its rate limit?)"},
        {"server error", 500, "{}", "v1", 2, "", "GitHub answered 500"},
        {"nothing", 0, "", "v1", 2, "", "no answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = update_check::read_answer(c.status, c.body, c.version, "kx3-recomp");
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.tag, c.tag);
        EXPECT_EQ(r.text, c.text);
        // Kind 2 names no release, so there is no page to compare. For the others the address must
        // belong to the same entry as the tag.
        if (c.kind != 2) {
            EXPECT_EQ(r.url, page(c.tag));
        }
    }
}

// ---------------------------------------------------------------- start-up and taking

TEST(UpdateStart, DecisionAsATable)
{
    const int64_t now = 1'800'000'000;
    struct Case {
        const char* what;
        bool enabled;
        int64_t checked;
        const char* tag;
        const char* test_url;
        bool test_run;
        const char* version;
        std::string line;
        bool asks;
    };
    // The limit is 86400 seconds: a check 86399 seconds old still holds, one of 86400 is repeated.
    // A time in the future also asks, or a clock set back would keep the check quiet until it
    // caught up. A test address goes ahead of both the test-run and the release-build conditions,
    // as the last row shows.
    const Case cases[] = {
        {"off", false, 0, "", nullptr, false, "v0.1.23-alpha", "updates: not checked (Game > Check for updates is Off)\n",
         false},
        {"a test run", true, 0, "", nullptr, true, "v0.1.23-alpha", "", false},
        {"within a day", true, now - 100, "", nullptr, false, "v0.1.23-alpha",
         "updates: checked less than a day ago\n", false},
        {"within a day, a tag out", true, now - 86399, "v0.2", nullptr, false, "v0.1.23-alpha",
         "updates: checked less than a day ago (v0.2 was out)\n", false},
        {"a day ago", true, now - 86400, "", nullptr, false, "v0.1.23-alpha", "updates: asking GitHub\n", true},
        {"clock went back", true, now + 5, "", nullptr, false, "v0.1.23-alpha", "updates: asking GitHub\n", true},
        {"not a release build", true, 0, "", nullptr, false, "v1.2.3-dirty",
         "updates: not checked: this build (v1.2.3-dirty) isn't a release\n", false},
        {"a test address in a test run", true, 0, "", "/nonexistent/answer.json", true, "v1.2.3-dirty",
         "updates: asking the test's address\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings::Settings s;
        s.update_check = c.enabled;
        s.update_checked = c.checked;
        s.update_tag = c.tag;
        bool dirty = false;
        // A fresh checker for each row, so that started() speaks of this row alone. Its destructor
        // runs at the end of the pass and deals with a check still under way.
        update_check::checker checker;
        EXPECT_EQ(update_check::start_if_due(checker, s, dirty, now, c.test_url, c.test_run, c.version), c.line);
        EXPECT_EQ(checker.started(), c.asks);
        EXPECT_EQ(dirty, c.asks);
        // The time is noted when the asking starts, not when an answer arrives, and dirty is set
        // with it. A row that doesn't ask leaves the settings untouched.
        EXPECT_EQ(s.update_checked, c.asks ? now : c.checked);
    }
}

// Polls for up to 1000 times 10 ms, about ten seconds. If nothing comes, r is returned as it was
// made, and the caller's own checks have to notice.
Result wait_for(update_check::checker& c)
{
    Result r;
    for (int i = 0; i < 1000 && !c.take(r); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return r;
}

// Three checks in a row share one Settings, as successive runs of the program would: the second
// stores the release and the third clears it. Each has its own checker in its own block, gone
// before the next one starts.
TEST(UpdateStart, AnswerFromAFileRemembersThenForgetsTheRelease)
{
    kxtest::TempFolder t;
    std::ofstream(t / "newer.json") << "[" << release("v0.2.0") << "]";
    std::ofstream(t / "same.json") << release("v0.1.23-alpha");
    settings::Settings s;
    s.update_check = true;
    bool dirty = false;
    {
        update_check::checker c;
        const std::string url = "file://" + (t / "newer.json");
        EXPECT_EQ(update_check::start_if_due(c, s, dirty, 1000, url.c_str(), true), "updates: asking the test's address\n");
        // Takes the answer straight from the checker, past the settings, so the take_answer that
        // follows finds nothing left and returns an empty line.
        Result r = wait_for(c);
        EXPECT_EQ(update_check::take_answer(c, s, dirty), "");  // taken once only
        EXPECT_EQ(r.kind, 0);
    }
    {
        update_check::checker c;
        const std::string url = "file://" + (t / "newer.json");
        // The start above noted 1000 as the time of the last check, and this one also runs at
        // 1000. Clearing it keeps that gap of 0 seconds out of the decision.
        s.update_checked = 0;
        update_check::start_if_due(c, s, dirty, 1000, url.c_str(), true);
        std::string line;
        // take_answer returns an empty line while the answer is still on its way, so the first
        // line that isn't empty ends the wait, which lasts about five seconds at most.
        for (int i = 0; i < 1000 && line.empty(); ++i) {
            line = update_check::take_answer(c, s, dirty);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(line, "updates: v0.2.0 is out (this is v0.1.23-alpha)\n");
        EXPECT_EQ(s.update_tag, "v0.2.0");
        EXPECT_EQ(s.update_url, page("v0.2.0"));
    }
    // Next run, this build updated: the remembered release is forgotten.
    {
        update_check::checker c;
        s.update_checked = 0;
        dirty = false;
        const std::string url = "file:" + (t / "same.json");  // one slash: the path is kept whole
        update_check::start_if_due(c, s, dirty, 1000, url.c_str(), true);
        std::string line;
        for (int i = 0; i < 1000 && line.empty(); ++i) {
            line = update_check::take_answer(c, s, dirty);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(line, "updates: the latest is v0.1.23-alpha: this one (v0.1.23-alpha) is up to date\n");
        EXPECT_TRUE(dirty);
        // Tag and address are cleared together; one left behind would point to a release this
        // build already has.
        EXPECT_EQ(s.update_tag, "");
        EXPECT_EQ(s.update_url, "");
    }
}

TEST(UpdateStart, FileAddressesAndTheirPaths)
{
    kxtest::TempFolder t;
    std::ofstream(t / "a b.json") << "{}";
    std::ofstream(t / "JOjo.json") << "{}";   // %4A %4F %6a %6f: the hex digits' ends in either case
    std::ofstream(t / "%4G%6g.json") << "{}";  // no hex digit after the %: kept as it stands
    // A bare path and "localhost" are taken like the plain forms. Percent codes are decoded before
    // the file is opened: 4A, 4F, 6a and 6f are J, O, j and o, so that address reads JOjo.json.
    for (const std::string& url : {"file://" + (t / "a b.json"), "file:" + (t / "a b.json"),
                                  "file://localhost" + (t / "a b.json"), "file://" + (t / "a%20b.json"),
                                  t / "a b.json", "file://" + (t / "%4A%4F%6a%6f.json"),
                                  "file://" + (t / "%4G%6g.json")}) {
        const update_check::Reply r = update_check::request(url, "ua", 1000, nullptr);
        // A file has no HTTP status; a successful read reports 200, so that read_answer treats it
        // like an answer from the network.
        EXPECT_EQ(r.status, 200) << url << ": " << r.error;
        EXPECT_EQ(r.body, "{}") << url;
    }
    // Another machine's name is an error even though the path exists here, and it reads the same
    // as a missing file: status 0 and a text that says what couldn't be read.
    for (const std::string& url : {"file://elsewhere" + (t / "a b.json"), "file:" + (t / "missing.json")}) {
        const update_check::Reply r = update_check::request(url, "ua", 1000, nullptr);
        EXPECT_EQ(r.status, 0) << url;
        EXPECT_EQ(r.error.rfind("couldn't read ", 0), 0u) << r.error;
    }
    // A file answer stops once it holds more than the limit.
    std::ofstream(t / "big.json") << std::string(3 * update_check::max_body, ' ');
    const update_check::Reply big = update_check::read_file_answer(t / "big.json");
    EXPECT_GE(big.body.size(), update_check::max_body);
    // The body may pass the limit by less than 16384 bytes, well short of the three times max_body
    // in the file. Unlike the network answer, it isn't held to the exact limit.
    EXPECT_LT(big.body.size(), update_check::max_body + 16384);
}

// Starts from settings for which the note is due, then changes one thing at a time, so each
// refusal comes from that one condition.
TEST(UpdateNote, DueOnlyWithANewerProjectReleaseAndNothingInTheWay)
{
    settings::Settings s;
    s.update_check = true;
    s.update_tag = "v0.2.0";
    s.update_url = page("v0.2.0");
    EXPECT_TRUE(update_check::update_note_due(s, true, false, false));
    EXPECT_FALSE(update_check::update_note_due(s, false, false, false));  // online busy
    EXPECT_FALSE(update_check::update_note_due(s, true, true, false));   // a Rooms 2 room
    EXPECT_FALSE(update_check::update_note_due(s, true, false, true));   // a match board
    settings::Settings off = s;
    off.update_check = false;
    EXPECT_FALSE(update_check::update_note_due(off, true, false, false));
    // A tag in the settings can be out of date once the program itself has been updated, so it is
    // compared with the running version again: v0.1.0 is behind v0.1.23-alpha.
    settings::Settings old = s;
    old.update_tag = "v0.1.0";
    EXPECT_FALSE(update_check::update_note_due(old, true, false, false));
    // The stored address is checked again as well; a newer tag isn't enough when its page lies
    // outside the project.
    settings::Settings elsewhere = s;
    elsewhere.update_url = "https://example.com/kx3-recomp/releases/tag/v0.2.0";
    EXPECT_FALSE(update_check::update_note_due(elsewhere, true, false, false));
}

}  // namespace
