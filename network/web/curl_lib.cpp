#include "network/web/curl_lib.h"

#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace kxnet::http::curl {

namespace {

// Debian and most Linux systems ship libcurl under the first name; some only
// have the GnuTLS build.
constexpr const char* library_names[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};

void* open_library()
{
    // Test switch: the one library name to try, so a test can stand for a
    // system without libcurl.
    if (const char* only = std::getenv("KX3_TEST_CURL")) return dlopen(only, RTLD_LOCAL | RTLD_NOW);
    for (const char* name : library_names)
        if (void* lib = dlopen(name, RTLD_LOCAL | RTLD_NOW)) return lib;
    return nullptr;
}

template <class F>
bool find(void* lib, const char* name, F& out)
{
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

// Process-wide by nature: the library is loaded once and its table never
// changes afterwards, so every thread reads it without a lock.
struct Loaded {
    Api table{};
    bool loaded = false;
    bool raw = false;

    Loaded()
    {
        void* lib = open_library();
        if (!lib) return;
        Api& t = table;
        if (!find(lib, "curl_easy_init", t.easy_init) || !find(lib, "curl_easy_setopt", t.easy_setopt) ||
            !find(lib, "curl_easy_perform", t.easy_perform) || !find(lib, "curl_easy_cleanup", t.easy_cleanup) ||
            !find(lib, "curl_easy_getinfo", t.easy_getinfo) || !find(lib, "curl_easy_strerror", t.easy_strerror) ||
            !find(lib, "curl_slist_append", t.slist_append) || !find(lib, "curl_slist_free_all", t.slist_free_all) ||
            !find(lib, "curl_global_init", t.global_init))
            return;
        loaded = true;
        t.global_init(3);  // CURL_GLOBAL_ALL
        raw = find(lib, "curl_easy_send", t.easy_send) && find(lib, "curl_easy_recv", t.easy_recv);
    }
};

const Loaded& loaded()
{
    static const Loaded l;
    return l;
}

}  // namespace

const Api* api()
{
    const Loaded& l = loaded();
    return l.loaded ? &l.table : nullptr;
}

const Api* raw_api()
{
    const Loaded& l = loaded();
    return l.loaded && l.raw ? &l.table : nullptr;
}

void http_only(const Api& c, Handle* h)
{
    // Test switch: one more authority file to trust, for a loopback TLS server.
    static const char* const test_authority = std::getenv("KX3_TEST_CA");
    if (test_authority && *test_authority) c.easy_setopt(h, opt_cainfo, test_authority);
    // The text form exists since libcurl 7.85; older ones know only the mask.
    if (c.easy_setopt(h, opt_protocols_str, "http,https") != ok)
        c.easy_setopt(h, opt_protocols, proto_http | proto_https);
    if (c.easy_setopt(h, opt_redir_protocols_str, "http,https") != ok)
        c.easy_setopt(h, opt_redir_protocols, proto_http | proto_https);
}

}  // namespace kxnet::http::curl
