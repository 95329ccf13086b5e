// The update check: once a day, when the user allows it, one request to the
// project's releases API on a thread of its own; the answer is read into a
// line for the log and, for a newer release, its tag and release page. It only
// ever reports: nothing is downloaded, and the only address it hands on is a
// release page of the project itself.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "settings/online_text.h"
#include "settings/settings.h"

namespace update_check {

// This build's version and the project's repository on the code host.
inline constexpr const char this_version[] = "v0.1.23-alpha";
inline constexpr const char project[] = "kx3-recomp";

// The API's address for the project's releases (the code host's "/repos/"
// path of the owner and project), without the last part.
std::string releases_api(const std::string& project_name);

struct Version {
    std::vector<int64_t> numbers;  // 1 to 4, each of 1 to 9 digits
    std::string pre;               // the pre-release text after "-", may be empty
};

// Whether a text is a release version ("v1.2.3", "1.0-beta2"); fills `out`,
// which is cleared first. A build past a tag ("-4-gabc1234") or a dirty one
// is not a release.
bool parse_version(const std::string& text, Version& out);

// Where a "beta" or "rc" tag (with up to 9 digits) starts in the pre-release
// text: the part after its last "-"; -1 when there is none.
int prerelease_rank(const std::string& pre);

std::vector<std::string> split_at_dots(const std::string& text);
// -1, 0 or 1. A version without pre-release text orders after one with it.
int compare_prerelease(const std::string& a, const std::string& b);
int compare_versions(const Version& a, const Version& b);
// Both parse and a orders after b.
bool is_newer_release(const std::string& a, const std::string& b);

using settings::is_project_url;

// The request's address: pre-releases listed for a beta or rc build, else
// only the latest release.
std::string releases_url(const std::string& project_name, const std::string& version);
std::string tag_without_v(const std::string& tag);

// Whether the note about a remembered newer release may show: checking is on,
// the tag is newer than this build, its page is the project's, and no online
// activity or match board is in the way.
bool update_note_due(const settings::Settings& s, bool online_idle, bool room2_open, bool match_board);

struct Reply {
    int status = 0;      // the HTTP status; 0 when nothing answered
    std::string body;
    std::string error;   // empty when the exchange worked
};

struct Result {
    int kind = 2;        // 0 a newer release is out, 1 up to date or no release version, 2 undecided
    std::string tag;
    std::string url;
    std::string text;    // for the log
};

// Answers bigger than this are refused; the releases list is a few KB.
inline constexpr size_t max_body = 1048576;

// One GET with the API's Accept header, a total time-out, at most 3
// redirects and those only to https. "file:" addresses and plain paths are
// read from the disk (for tests).
Reply request(const std::string& url, const std::string& user_agent, int timeout_ms,
              const std::atomic<bool>* cancel);
Reply read_file_answer(const std::string& path);
Result read_answer(int status, const std::string& body, const std::string& version, const std::string& project_name);

// libcurl's callbacks: the body kept up to max_body (more stops the
// transfer); a set cancel flag stops it too.
size_t curl_body(char* data, size_t size, size_t count, void* body);
int curl_progress(void* cancel, int64_t, int64_t, int64_t, int64_t);

// The one check of a run: its thread and the state it shares with the main
// loop. The thread holds its own reference to the state, so a thread still
// asking at exit can be left behind.
class checker {
public:
    struct state {
        std::mutex mutex;
        std::atomic<bool> done{false};
        std::atomic<bool> cancel{false};
        Result result;  // under the mutex, written before done
    };

    checker();
    ~checker();  // cancels; waits up to 1.5 s for the thread, else leaves it
    checker(const checker&) = delete;
    checker& operator=(const checker&) = delete;

    void start(const std::string& url, const std::string& user_agent, const std::string& version,
               const std::string& project_name);
    static void run(std::shared_ptr<state> st, std::string url, std::string user_agent, std::string version,
                    std::string project_name);

    bool started() const { return thread_.joinable(); }
    // The result once, when it is in: true the first time after done.
    bool take(Result& out);

private:
    std::shared_ptr<state> state_;
    std::thread thread_;
    bool taken_ = false;
};

// The start-up decision. `test_url` is KX3_UPDATE_URL (null when unset);
// `test_run` is true with KX3_HIDDEN or KX3_QUIT_AFTER. Starts the thread when
// due, stamping `update_checked`; returns the log line (empty for none) and
// sets `dirty` when the settings changed.
std::string start_if_due(checker& c, settings::Settings& s, bool& dirty, int64_t now, const char* test_url,
                         bool test_run, const std::string& version = this_version);

// The main loop's once-a-second look: when the answer is in and not yet
// taken, returns its log line ("updates: ...") and remembers or forgets the
// newer release in the settings (setting `dirty`); else an empty text.
std::string take_answer(checker& c, settings::Settings& s, bool& dirty);

}  // namespace update_check
