// libcurl, loaded at run time once per process so the program still runs
// where it is missing. Only the few entry points and option numbers the
// requests and the WebSocket use are named here; their values are libcurl's
// stable ABI.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxnet::http::curl {

using Handle = void;
struct Slist;
using Code = int;

inline constexpr Code ok = 0;
inline constexpr Code again = 81;  // CURLE_AGAIN: raw send or receive would block
inline constexpr Code unknown_option = 48;

// Option numbers: a long, an object pointer or a function pointer by range.
enum Opt : int {
    opt_writedata = 10001,
    opt_url = 10002,
    opt_low_speed_limit = 19,
    opt_low_speed_time = 20,
    opt_postfields = 10015,
    opt_useragent = 10018,
    opt_httpheader = 10023,
    opt_customrequest = 10036,
    opt_noprogress = 43,
    opt_xferinfodata = 10057,
    opt_postfieldsize = 60,
    opt_httpget = 80,
    opt_http_version = 84,
    opt_nosignal = 99,
    opt_connect_only = 141,
    opt_timeout_ms = 155,
    opt_connecttimeout_ms = 156,
    opt_protocols = 181,
    opt_redir_protocols = 182,
    opt_cainfo = 10065,
    opt_writefunction = 20011,
    opt_xferinfofunction = 20219,
    opt_protocols_str = 10318,
    opt_redir_protocols_str = 10319,
};
inline constexpr long proto_http = 1, proto_https = 2;
inline constexpr long http_version_1_1 = 2;

enum Info : int {
    info_response_code = 0x200002,
    info_activesocket = 0x50002C,
};

struct Api {
    Handle* (*easy_init)();
    Code (*easy_setopt)(Handle*, int, ...);
    Code (*easy_perform)(Handle*);
    void (*easy_cleanup)(Handle*);
    Code (*easy_getinfo)(Handle*, int, ...);
    const char* (*easy_strerror)(Code);
    Slist* (*slist_append)(Slist*, const char*);
    void (*slist_free_all)(Slist*);
    Code (*global_init)(long);
    // The raw calls of the connect-only mode, for the WebSocket.
    Code (*easy_send)(Handle*, const void*, size_t, size_t*);
    Code (*easy_recv)(Handle*, void*, size_t, size_t*);
};

// The loaded table, or null when libcurl (or one of its nine request entry
// points) is missing. Loads on the first call; later calls only read.
const Api* api();
// The same table when it also has the raw send and receive calls.
const Api* raw_api();

// Limits a handle (and any redirect it may follow) to http and https, so an
// address from outside can never make libcurl open a file or another protocol.
// The environment variable KX3_TEST_CA names a certificate authority file
// that tests make libcurl trust instead of the system's.
void http_only(const Api& c, Handle* h);

}  // namespace kxnet::http::curl
