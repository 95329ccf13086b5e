/*
 * Decides whether a check for a newer release is due, asks on a worker thread, and turns the
 * answer into a log line and a remembered tag and page. start_if_due stamps the settings and
 * starts the checker, whose thread runs request and then read_answer. The result crosses back
 * through the shared state: it is written under the mutex, then done is set. take_answer collects
 * it once and updates the settings, which are never passed to the thread. The version functions
 * decide both which address is asked and which release counts as newer.
 */
#include "host/app/update_check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "network/web/curl_lib.h"
#include "network/web/json.h"

namespace update_check {

namespace {

namespace curl = kxnet::http::curl;

// libcurl's option numbers not named by the network layer (its stable ABI).
constexpr int opt_followlocation = 52;
constexpr int opt_maxredirs = 68;

// Plain range tests: the locale plays no part, and a negative char simply doesn't match, where the
// standard isdigit would be undefined for it.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Callers pass a maximum of 9 where the text goes on to stoll, which then can't overflow. With a
// minimum of 0 an empty text passes too.
bool all_digits(const std::string& s, size_t min, size_t max)
{
    return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), is_digit);
}

// Empty pieces are kept: "a--b" split at '-' gives "a", "" and "b", and an empty text gives one
// empty piece. parse_version depends on this to refuse doubled or trailing dashes.
std::vector<std::string> split(const std::string& text, char at)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(at, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

int sign(int64_t d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// A member without the reader's shared null: the checker's thread may still
// be reading an answer while the process exits and its statics go.
const kxnet::json::Value* member(const kxnet::json::Value& v, const char* name)
{
    // As used here, kind 5 is an object with named members, 4 an array with items, 3 a text and 1
    // a truth value. The returned pointer leads into v, so it is good only while v lives.
    if (v.kind != 5)
        return nullptr;
    const auto it = v.members.find(name);
    return it == v.members.end() ? nullptr : &it->second;
}

bool truth(const kxnet::json::Value& v, const char* name)
{
    const kxnet::json::Value* m = member(v, name);
    return m && m->kind == 1 && m->truth;
}

// A missing member or one of another kind reads as empty text, which parse_version then refuses.
std::string text_of(const kxnet::json::Value& v, const char* name)
{
    const kxnet::json::Value* m = member(v, name);
    return m && m->kind == 3 ? m->text : std::string();
}

bool has_beta_or_rc(const std::string& version)
{
    Version v;
    return parse_version(version, v) && prerelease_rank(v.pre) != -1;
}

// "file:/p", "file:///p" and "file://localhost/p" all name the path /p.
bool file_url_path(const std::string& url, std::string& path)
{
    // The caller has already checked for the "file:" prefix, whose 5 characters are cut here.
    std::string rest = url.substr(5);
    if (rest.rfind("//", 0) == 0) {
        rest = rest.substr(2);
        const size_t slash = rest.find('/');
        if (slash == std::string::npos)
            return false;
        const std::string host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost")
            return false;
        rest = rest.substr(slash);
    }
    path.clear();
    for (size_t i = 0; i < rest.size(); ++i) {
        // "%20" becomes a space; a percent sign without two hex digits after it stays as it is.
        if (rest[i] == '%' && i + 2 < rest.size() && is_hex(rest[i + 1]) && is_hex(rest[i + 2])) {
            path += char(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += rest[i];
        }
    }
    // A "%00" in the address would put a null character in the path, and opening the file would
    // stop reading the name there.
    return !path.empty() && path.find('\0') == std::string::npos;
}

}  // namespace

std::string releases_api(const std::string& project_name)
{
    // The release pages' prefix is "https://" + host + "/" + owner + "/"; the
    // code host answers its API on the "api." host.
    const std::string prefix = settings::release_page_prefix;
    const std::string host_owner = prefix.substr(8, prefix.size() - 9);
    const size_t slash = host_owner.find('/');
    return "https://api." + host_owner.substr(0, slash) + "/repos" + host_owner.substr(slash) + "/" + project_name;
}

// Reads an optional v, the dotted numbers, then an optional "-" and pre-release text. After a
// failure `out` may hold the numbers read so far, so use it only when this returns true.
bool parse_version(const std::string& text, Version& out)
{
    out = Version{};
    if (text.empty() || text.size() > 64)
        return false;
    size_t i = 0;
    if (text[0] == 'v' || text[0] == 'V')
        ++i;
    for (;;) {
        const size_t start = i;
        while (i < text.size() && is_digit(text[i]))
            ++i;
        // Refuses an empty number ("1..2", "1.", a bare "v"), one over 9 digits, and a fifth
        // number. The digit limit also keeps stoll below from throwing.
        if (i == start || i - start > 9 || out.numbers.size() == 4)
            return false;
        out.numbers.push_back(std::stoll(text.substr(start, i - start)));
        if (i < text.size() && text[i] == '.') {
            ++i;
            continue;
        }
        break;
    }
    if (i == text.size())
        return true;
    if (text[i] != '-')
        return false;
    const std::string pre = text.substr(i + 1);
    // The text must start with a letter, so "1.0-4" is refused here, and so is "1.0-4-gabc1234"
    // before the hash test is reached.
    if (pre.empty() || pre.size() > 40 || !is_letter(pre[0]))
        return false;
    for (char c : pre)
        if (!is_letter(c) && !is_digit(c) && c != '-' && c != '.')
            return false;
    const std::vector<std::string> parts = split(pre, '-');
    for (const std::string& p : parts)
        if (p.empty() || p == "dirty")
            return false;
    if (parts.size() >= 2) {
        const std::string& last = parts.back();
        // For "v1.0-alpha-4-gabc1234" the parts are "alpha", "4" and "gabc1234": a g with at least
        // four hex digits after it, and a plain count before it, so it is refused.
        // "alpha-gabc1234" has no count and passes.
        const bool hash = last.size() >= 5 && last[0] == 'g' && std::all_of(last.begin() + 1, last.end(), is_hex);
        if (hash && all_digits(parts[parts.size() - 2], 1, SIZE_MAX))
            return false;  // a build past a release tag (git describe)
    }
    out.pre = pre;
    return true;
}

int prerelease_rank(const std::string& pre)
{
    if (pre.empty())
        return -1;
    const size_t dash = pre.rfind('-');
    const size_t at = dash == std::string::npos ? 0 : dash + 1;
    const std::string tail = pre.substr(at);
    // "beta2" gives 0 and "alpha-beta2" gives 6, the index just past the dash. "beta.2" gives -1,
    // because only digits may follow the word.
    for (const char* word : {"beta", "rc"}) {
        const std::string w = word;
        if (tail.rfind(w, 0) == 0 && all_digits(tail.substr(w.size()), 0, 9))
            return int(at);
    }
    return -1;
}

std::vector<std::string> split_at_dots(const std::string& text) { return split(text, '.'); }

int compare_prerelease(const std::string& a, const std::string& b)
{
    // Empty text means the finished release, which orders after any of its pre-releases.
    if (a.empty())
        return b.empty() ? 0 : 1;
    if (b.empty())
        return -1;
    const std::vector<std::string> x = split_at_dots(a), y = split_at_dots(b);
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        // Numeric pieces compare as numbers, so "alpha.2" comes before "alpha.10", and a number
        // comes before a word. Pieces over 9 digits count as words, which keeps stoll in range.
        const bool xn = all_digits(x[i], 1, 9), yn = all_digits(y[i], 1, 9);
        int c = 0;
        if (xn && yn)
            c = sign(std::stoll(x[i]) - std::stoll(y[i]));
        else if (xn != yn)
            c = xn ? -1 : 1;
        else
            c = x[i] < y[i] ? -1 : x[i] > y[i] ? 1 : 0;
        if (c)
            return c;
    }
    // All shared pieces are equal, so the shorter text comes first: "alpha" before "alpha.1".
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

// Compares the numbers first, then the pre-release text without its beta or rc tag, then the tag
// itself. Missing numbers count as 0, so 1.2 equals 1.2.0.
int compare_versions(const Version& a, const Version& b)
{
    const size_t n = std::max(a.numbers.size(), b.numbers.size());
    for (size_t i = 0; i < n; ++i) {
        const int64_t x = i < a.numbers.size() ? a.numbers[i] : 0;
        const int64_t y = i < b.numbers.size() ? b.numbers[i] : 0;
        if (x != y)
            return sign(x - y);
    }
    struct Split {
        std::string base, tag;
        bool has_tag = false;
    };
    auto split_pre = [](const std::string& pre) {
        Split s;
        const int rank = prerelease_rank(pre);
        if (rank < 0) {
            s.base = pre;
            return s;
        }
        s.has_tag = true;
        s.tag = pre.substr(size_t(rank));
        // The dash before the tag belongs to neither part: "alpha-beta2" has rank 6, giving the
        // base "alpha" and the tag "beta2".
        s.base = rank == 0 ? "" : pre.substr(0, size_t(rank) - 1);
        return s;
    };
    const Split x = split_pre(a.pre), y = split_pre(b.pre);
    // An empty base orders last here, so "1.0-beta2" comes after "1.0-alpha". With equal bases the
    // tagged one comes first: "1.0-alpha-beta1" before "1.0-alpha".
    if (const int c = compare_prerelease(x.base, y.base))
        return c;
    if (x.has_tag != y.has_tag)
        return x.has_tag ? -1 : 1;
    if (!x.has_tag)
        return 0;
    // prerelease_rank accepts only these two words, so the first letter tells them apart. Their
    // alphabetical order is also their release order.
    const std::string wx = x.tag[0] == 'b' ? "beta" : "rc", wy = y.tag[0] == 'b' ? "beta" : "rc";
    if (wx != wy)
        return wx < wy ? -1 : 1;
    const std::string nx = x.tag.substr(wx.size()), ny = y.tag.substr(wy.size());
    // A tag without a number counts as 0, so "beta" comes before "beta1" and equals "beta0".
    return sign((nx.empty() ? 0 : std::stoll(nx)) - (ny.empty() ? 0 : std::stoll(ny)));
}

bool is_newer_release(const std::string& a, const std::string& b)
{
    Version x, y;
    return parse_version(a, x) && parse_version(b, y) && compare_versions(x, y) > 0;
}

std::string releases_url(const std::string& project_name, const std::string& version)
{
    // An alpha build has neither tag and asks for the latest release only, as does a version that
    // doesn't parse.
    return releases_api(project_name) + (has_beta_or_rc(version) ? "/releases?per_page=10" : "/releases/latest");
}

std::string tag_without_v(const std::string& tag)
{
    return !tag.empty() && (tag[0] == 'v' || tag[0] == 'V') ? tag.substr(1) : tag;
}

bool update_note_due(const settings::Settings& s, bool online_idle, bool room2_open, bool match_board)
{
    // The remembered tag is compared with this build each time, so the note stops by itself once
    // the build has caught up. An empty tag doesn't parse and gives false.
    return s.update_check && is_newer_release(s.update_tag, this_version) && is_project_url(s.update_url, project) &&
           online_idle && !room2_open && !match_board;
}

size_t curl_body(char* data, size_t size, size_t count, void* body)
{
    auto* out = static_cast<std::string*>(body);
    const size_t n = size * count;
    // Compares against the room left rather than adding the sizes, and the min keeps that
    // subtraction from wrapping. With 1048570 bytes held, 6 more fit, but 7 return 0.
    if (n > max_body - std::min(out->size(), max_body))
        return 0;  // libcurl ends the transfer with a write error
    out->append(data, n);
    return n;
}

int curl_progress(void* cancel, int64_t, int64_t, int64_t, int64_t)
{
    const auto* flag = static_cast<const std::atomic<bool>*>(cancel);
    // A non-zero return makes libcurl abort the transfer. A null flag means the request can't be
    // cancelled.
    return flag && flag->load() ? 1 : 0;
}

Reply read_file_answer(const std::string& path)
{
    Reply r;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        r.error = "couldn't read " + path;
        return r;
    }
    char piece[16384];
    // The last, short read fails as a stream operation, so the loop goes by gcount instead. 64
    // full pieces make exactly max_body; anything beyond that stays unread.
    while (r.body.size() < max_body && in.read(piece, sizeof piece).gcount() > 0)
        r.body.append(piece, size_t(in.gcount()));
    // Reported as a 200 so that read_answer treats a file like an answer from the web.
    r.status = 200;
    return r;
}

Reply request(const std::string& url, const std::string& user_agent, int timeout_ms, const std::atomic<bool>* cancel)
{
    if (url.rfind("file:", 0) == 0) {
        std::string path;
        if (!file_url_path(url, path))
            return Reply{0, "", "couldn't read " + url};
        return read_file_answer(path);
    }
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return read_file_answer(url);
    Reply r;
    const curl::Api* c = curl::api();
    if (!c) {
        r.error = "this system has no libcurl";
        return r;
    }
    curl::Handle* h = c->easy_init();
    if (!h) {
        r.error = "libcurl couldn't start";
        return r;
    }
    // libcurl keeps only the pointer to this list, so it is freed after the transfer is over.
    curl::Slist* headers = c->slist_append(nullptr, "Accept: application/vnd.github+json");
    c->easy_setopt(h, curl::opt_url, url.c_str());
    // The request runs on a worker thread, where libcurl's signal-based time-outs must stay off.
    c->easy_setopt(h, curl::opt_nosignal, 1L);
    c->easy_setopt(h, curl::opt_timeout_ms, long(timeout_ms));
    // Connecting gets at most 5 s of the total: with 8000 ms in all, 5000 ms here. The casts
    // matter, as the option call reads a long.
    c->easy_setopt(h, curl::opt_connecttimeout_ms, long(std::min(timeout_ms, 5000)));
    c->easy_setopt(h, curl::opt_useragent, user_agent.c_str());
    c->easy_setopt(h, curl::opt_httpheader, headers);
    curl::http_only(*c, h);
    // A redirect may only lead to https: a plain-text hop could be changed on
    // the way, and an answer must not send us to a file or another protocol.
    c->easy_setopt(h, opt_followlocation, 1L);
    c->easy_setopt(h, opt_maxredirs, 3L);
    // An older libcurl doesn't know the text option and returns an error, so the bit mask is set
    // instead.
    if (c->easy_setopt(h, curl::opt_redir_protocols_str, "https") != curl::ok)
        c->easy_setopt(h, curl::opt_redir_protocols, curl::proto_https);
    c->easy_setopt(h, curl::opt_writefunction, &curl_body);
    c->easy_setopt(h, curl::opt_writedata, &r.body);
    // libcurl calls the progress function only with this at 0, and the cancel flag is seen only
    // through that function.
    c->easy_setopt(h, curl::opt_noprogress, 0L);
    c->easy_setopt(h, curl::opt_xferinfofunction, &curl_progress);
    c->easy_setopt(h, curl::opt_xferinfodata, const_cast<std::atomic<bool>*>(cancel));
    c->easy_setopt(h, curl::opt_httpget, 1L);
    const curl::Code code = c->easy_perform(h);
    // This means the transfer itself failed. A 404 still counts as a completed transfer, and its
    // status goes to read_answer.
    if (code != curl::ok) {
        r.error = std::string("couldn't connect (") + c->easy_strerror(code) + ")";
    } else {
        long status = 0;
        c->easy_getinfo(h, curl::info_response_code, &status);
        r.status = int(status);
    }
    c->slist_free_all(headers);
    c->easy_cleanup(h);
    return r;
}

// Picks the highest acceptable release and compares it with this build. Each early return leaves
// kind at 2, so take_answer keeps what was remembered before.
Result read_answer(int status, const std::string& body, const std::string& version, const std::string& project_name)
{
    Result out;
    if (status == 0) {
        out.text = "no answer";
        return out;
    }
    if (status != 200) {
        out.text = "GitHub answered " + std::to_string(status) + (status == 403 || status == 429 ? " (its rate limit?)" : "");
        return out;
    }
    kxnet::json::Value root;
    if (!kxnet::json::parse(body, root) || (root.kind != 4 && root.kind != 5)) {
        out.text = "the answer wasn't JSON";
        return out;
    }
    std::vector<const kxnet::json::Value*> candidates;
    // The releases list arrives as an array, the latest release as a single object; both become
    // one list of candidates. They point into root, which must outlive them.
    if (root.kind == 4)
        for (const auto& item : root.items)
            candidates.push_back(&item);
    else
        candidates.push_back(&root);

    Version mine;
    const bool mine_parses = parse_version(version, mine);
    const bool mine_tagged = mine_parses && prerelease_rank(mine.pre) != -1;
    const kxnet::json::Value* best = nullptr;
    Version best_version;
    for (const kxnet::json::Value* c : candidates) {
        if (c->kind != 5 || truth(*c, "draft"))
            continue;
        if (truth(*c, "prerelease") && !mine_tagged)
            continue;
        Version v;
        if (!parse_version(text_of(*c, "tag_name"), v) || !is_project_url(text_of(*c, "html_url"), project_name))
            continue;
        // The tag's own text counts as well as the prerelease flag: a "beta" release published
        // without the flag is still passed over for a build that has no such tag.
        if (prerelease_rank(v.pre) != -1 && !mine_tagged)
            continue;
        // The order of the list isn't relied on; between equal versions the first one stays.
        if (!best || compare_versions(v, best_version) > 0) {
            best = c;
            best_version = v;
        }
    }
    if (!best) {
        out.text = "no release in the answer";
        return out;
    }
    out.tag = text_of(*best, "tag_name");
    out.url = text_of(*best, "html_url");
    if (!mine_parses) {
        out.kind = 1;
        out.text = "the latest is " + out.tag + "; this build (" + version + ") has no release version, so it never says";
    } else if (compare_versions(best_version, mine) <= 0) {
        out.kind = 1;
        out.text = "the latest is " + out.tag + ": this one (" + version + ") is up to date";
    } else {
        out.kind = 0;
        out.text = out.tag + " is out (this is " + version + ")";
    }
    return out;
}

checker::checker() : state_(std::make_shared<state>()) {}

checker::~checker()
{
    // True only once start has made a thread. A std::thread still joinable when destroyed ends the
    // program, so each path below joins or detaches it.
    if (!thread_.joinable())
        return;
    state_->cancel.store(true);
    // The 1.5 s on the clock: a count of short sleeps waits longer on a busy
    // machine, where each sleep overruns.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (!state_->done.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (state_->done.load())
        thread_.join();
    else
        thread_.detach();  // it holds its own reference to the state
}

void checker::start(const std::string& url, const std::string& user_agent, const std::string& version,
                    const std::string& project_name)
{
    // The thread stays joinable after its work is done, so a second call does nothing for the life
    // of this object.
    if (thread_.joinable())
        return;
    // libcurl is loaded and set up on this thread, before any request.
    if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0)
        curl::api();
    // The thread gets its own copies of the texts and of the state pointer, so it depends on
    // nothing of the caller's if it is detached.
    thread_ = std::thread(&checker::run, state_, url, user_agent, version, project_name);
}

void checker::run(std::shared_ptr<state> st, std::string url, std::string user_agent, std::string version,
                  std::string project_name)
{
    const Reply reply = request(url, user_agent, 8000, &st->cancel);
    Result result;
    if (!reply.error.empty())
        result.text = reply.error;
    else
        result = read_answer(reply.status, reply.body, version, project_name);
    std::lock_guard<std::mutex> lock(st->mutex);
    st->result = std::move(result);
    // Set last, after the result is in place: whoever sees done finds a complete result.
    st->done.store(true);
}

bool checker::take(Result& out)
{
    // Returns at once while the request is still running, so the main loop never waits for the
    // network.
    if (taken_ || !state_->done.load())
        return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    out = state_->result;
    taken_ = true;
    return true;
}

std::string start_if_due(checker& c, settings::Settings& s, bool& dirty, int64_t now, const char* test_url,
                         bool test_run, const std::string& version)
{
    if (!s.update_check)
        return "updates: not checked (Game > Check for updates is Off)\n";
    if (!test_url && test_run)
        return {};
    // 86400 is a day in seconds: stamped at 1000, a start at 87399 skips and one at 87400 asks. A
    // stamp in the future, as after the clock was set back, doesn't block the check.
    if (s.update_checked > 0 && now >= s.update_checked && now - s.update_checked < 86400)
        return "updates: checked less than a day ago" +
               (s.update_tag.empty() ? std::string() : " (" + s.update_tag + " was out)") + "\n";
    std::string url;
    if (test_url) {
        url = test_url;
    } else {
        Version v;
        if (!parse_version(version, v))
            return "updates: not checked: this build (" + version + ") isn't a release\n";
        url = releases_url(project, version);
    }
    // Stamped when asking, not when answered, so a failed check also waits a day before the next.
    s.update_checked = now;
    dirty = true;
    c.start(url, "KX3Dazura/" + version + " (update check)", version, project);
    return std::string("updates: asking ") + (test_url ? "the test's address" : "GitHub") + "\n";
}

std::string take_answer(checker& c, settings::Settings& s, bool& dirty)
{
    Result r;
    if (!c.take(r))
        return {};
    if (r.kind == 0) {
        s.update_tag = r.tag;
        s.update_url = r.url;
        // The caller's cue that the settings changed; kind 2 reaches neither branch and leaves
        // them alone.
        dirty = true;
    } else if (r.kind == 1 && !s.update_tag.empty()) {
        // The remembered release is no longer newer, so it is forgotten. Nothing is marked as
        // changed if none was remembered.
        s.update_tag.clear();
        s.update_url.clear();
        dirty = true;
    }
    return "updates: " + r.text + "\n";
}

}  // namespace update_check
