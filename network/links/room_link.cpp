// The room link's socket, address texts, STUN, paths, knocks and report.
#include "network/links/room_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/links/stun.h"
#include "network/links/udp_link.h"

namespace kxnet {

namespace room_address {

namespace {

// Gives the one text form in which addresses are compared: a.b.c.d:port, or brackets around IPv6;
// another family gives an empty text. A dual-stack socket reports an IPv4 sender as a mapped IPv6
// address, so that form is turned back into plain IPv4. Otherwise a sender would not equal the
// stored server or candidate texts.
std::string from_sockaddr(const sockaddr* sa)
{
    char buf[INET6_ADDRSTRLEN];
    if (sa->sa_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(sa);
        ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
        return std::string(buf) + ":" + std::to_string(ntohs(a->sin_port));
    }
    if (sa->sa_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
        if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
            ::inet_ntop(AF_INET, a->sin6_addr.s6_addr + 12, buf, sizeof buf);
            return std::string(buf) + ":" + std::to_string(ntohs(a->sin6_port));
        }
        ::inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
        return "[" + std::string(buf) + "]:" + std::to_string(ntohs(a->sin6_port));
    }
    return {};
}

// The decimal port after the last ':', or 0 when there is none or it is
// not 1 to 65535.
unsigned port_of(const std::string& text)
{
    const size_t colon = text.rfind(':');
    // More than six characters from the colon on means more than five digits, so `p` can't
    // overflow below. "h:70000" gets past this line, adds up to 70000 and ends as 0.
    if (colon == std::string::npos || colon + 1 >= text.size() || text.size() - colon > 6) return 0;
    unsigned p = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        p = p * 10 + unsigned(text[i] - '0');
    }
    return p <= 65535 ? p : 0;
}

// Four dotted decimal numbers and nothing else.
bool four_numbers(const std::string& host, unsigned n[4])
{
    int used = -1;
    if (std::sscanf(host.c_str(), "%u.%u.%u.%u%n", &n[0], &n[1], &n[2], &n[3], &used) != 4)
        return false;
    return used == int(host.size());
}

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

}  // namespace

std::string host_of(const std::string& text)
{
    // In "[::1]:80" the bracket closes at index 4, so close - 1 = 3 characters from index 1 give
    // "::1".
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        return text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    const size_t colon = text.rfind(':');
    return colon == std::string::npos ? text : text.substr(0, colon);
}

// `want_ipv6` names the kind of socket the address is for, not the kind of text. `storage` must
// have room for a sockaddr_in6, and `len` is set just on success. Host names fail here, because
// nothing is looked up; resolve() does that beforehand.
bool parse(const std::string& text, bool want_ipv6, void* storage, unsigned& len)
{
    const unsigned port = port_of(text);
    if (!port) return false;
    const std::string host = host_of(text);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        if (want_ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(uint16_t(port));
            // An IPv6 socket reaches an IPv4 peer through the mapped form: ten zero bytes, two of
            // 0xff, then the four IPv4 bytes.
            a.sin6_addr.s6_addr[10] = 0xff;
            a.sin6_addr.s6_addr[11] = 0xff;
            std::memcpy(a.sin6_addr.s6_addr + 12, &v4, 4);
            std::memcpy(storage, &a, sizeof a);
            len = sizeof a;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr = v4;
            std::memcpy(storage, &a, sizeof a);
            len = sizeof a;
        }
        return true;
    }
    sockaddr_in6 a{};
    if (!want_ipv6 || ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr) != 1) return false;
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(uint16_t(port));
    std::memcpy(storage, &a, sizeof a);
    len = sizeof a;
    return true;
}

// Parsing and printing again gives equal addresses equal texts: capital hex digits, written-out
// zeros and mapped IPv4 all end in one spelling. Empty when the text doesn't parse.
std::string canonical(const std::string& text)
{
    sockaddr_storage ss{};
    unsigned len = 0;
    if (!parse(text, true, &ss, len)) return {};
    return from_sockaddr(reinterpret_cast<const sockaddr*>(&ss));
}

// Refuses what can't be one peer's address: a first number of 0 or from 224 up, which takes in
// multicast, and for IPv6 the unspecified address and those starting with "ff". Mapped IPv4 is
// refused as well, so run canonical() first, as take_peer_candidate() does; it turns that form
// into plain IPv4.
bool acceptable(const std::string& text, bool loopback_ok)
{
    const std::string host = host_of(text);
    if (host.empty() || !port_of(text)) return false;
    unsigned n[4];
    if (four_numbers(host, n))
        return n[0] >= 1 && n[0] <= 223 && n[1] < 256 && n[2] < 256 && n[3] < 256 &&
               (n[0] != 127 || loopback_ok);
    const std::string h = lower(host);
    if (h == "::" || h.rfind("ff", 0) == 0 || h.rfind("::ffff:", 0) == 0) return false;
    if (h == "::1") return loopback_ok;
    return true;
}

// True for the private IPv4 ranges and for link-local ones; for IPv6 the first two hex digits
// decide. permit() and paths() use it to keep such addresses away from the relay, which couldn't
// reach them.
bool is_private(const std::string& text)
{
    const std::string host = host_of(text);
    unsigned n[4];
    if (four_numbers(host, n))
        return n[0] == 10 || (n[0] == 172 && n[1] >= 16 && n[1] <= 31) ||
               (n[0] == 192 && n[1] == 168) || (n[0] == 169 && n[1] == 254);
    const std::string h = lower(host.substr(0, 2));
    return h == "fc" || h == "fd" || h == "fe";
}

}  // namespace room_address

namespace {

using namespace room_address;

std::string tid_key(const std::array<uint8_t, 12>& tid)
{
    // The id is raw bytes and may hold zeros, so its length is passed along instead of letting the
    // string stop at the first zero.
    return std::string(reinterpret_cast<const char*>(tid.data()), tid.size());
}

// Asks for a fourth byte too, because recv() reads d[3] to tell knocks from the rest.
bool starts_kxn(const uint8_t* d, size_t n) { return n >= 4 && std::memcmp(d, "KXN", 3) == 0; }

}  // namespace

// The state behind RoomLink. tick() drives everything that is timed (STUN, the relay, knocks), and
// recv() feeds answers back through on_answer() and turn_answer(). There is no thread or timer of
// its own: nothing is resent or refreshed unless the owner keeps calling tick() or recv().
struct RoomLink::Impl {
    // One way to the peer: straight from the socket, or wrapped for this side's relay to forward.
    // The same address can be in use both ways, so both fields together identify a path.
    struct Path {
        std::string address;
        bool relayed = false;
    };
    struct PathStats {
        int sent = 0, send_errors = 0, got = 0, knocks = 0, last_errno = 0;
    };
    // What the relay did, for the report.
    struct Note {
        std::string text, address, tail;
    };

    const Clock& clock;
    int sock = -1;
    bool dual_stack = true;
    // Start of the gathering time limits in tick(); use_stun() and use_turn() set it anew.
    double started_ms = 0;
    std::string stun_server;
    std::string public_addr;
    int stun_sent = 0;
    double next_stun_ms = 0;
    // Starts true, so that gathered() doesn't wait for a server nobody asked for.
    bool stun_done = true;
    int turn_state = 0;  // 0 none asked, 1 asking, 2 ready, 3 failed
    std::string turn_server;
    std::string turn_user, turn_pass;
    std::string realm, nonce;
    std::string relay_addr;
    std::vector<uint8_t> key;  // long-term key; empty until the first challenge
    int alloc_tries = 0;
    std::string alloc_tid;
    std::vector<uint8_t> alloc_request;  // resent unchanged
    // Whether the latest allocate request carried the login. A 401 to an unsigned one is the
    // expected challenge; to a signed one it can mean refusal.
    bool alloc_signed = false;
    double alloc_first_ms = 0;
    double next_alloc_ms = 0;
    double next_refresh_ms = 0;
    double last_permit_ms = 0;
    // In seconds, unlike the times around it.
    double lifetime_s = 600;
    std::map<std::string, uint16_t> pending;  // transaction id -> request type
    std::map<std::string, std::string> permit_peers;  // transaction id -> candidate
    // Keyed by "d:" (direct) or "r:" (relayed) plus the address; local_blocked() and report() take
    // the key apart again.
    std::map<std::string, PathStats> path_stats;
    std::vector<Note> notes;
    int strangers = 0;
    std::vector<std::string> stranger_texts;
    bool host = false;
    bool has_peer = false;
    bool relay_only = false;
    bool loopback_ok = false;
    bool loopback_only = false;
    // Canonical texts without duplicates: up to 8 from the peer's list, its relay, and up to 4
    // learned ones, so 13 at most.
    std::vector<std::string> peer_cands;
    std::string peer_relay;
    int learned = 0;
    // Whether `current` holds a path that a datagram was delivered from; lock() needs it.
    bool heard = false;
    bool is_locked = false;
    Path current, locked_path;
    double knock_until_ms = 0;
    double next_knock_ms = 0;
    // Set when the candidates change or an allocation succeeds, so that relay_tick() asks for
    // permissions at once instead of at the next renewal.
    bool permits_due = false;

    explicit Impl(const Clock& c) : clock(c), started_ms(now()) {}
    ~Impl()
    {
        // Gives the allocation back at once instead of leaving it to expire
        // on the relay; no answer is awaited.
        if (sock >= 0 && turn_state == 2) refresh(0);
        if (sock >= 0) ::close(sock);
    }

    // Keeps the first 12 different notes. The address is held apart from the text so that report()
    // can mask it.
    void note(const std::string& text, const std::string& address = {}, const std::string& tail = {})
    {
        if (notes.size() >= 12) return;
        for (const Note& n : notes)
            if (n.text == text && n.address == address && n.tail == tail) return;
        notes.push_back({text, address, tail});
    }

    // Both maps are bounded so that a relay that never answers cannot grow
    // them: the entry whose id sorts first goes.
    template <class Map>
    static void bound(Map& m)
    {
        if (m.size() > 64) m.erase(m.begin());
    }

    std::vector<uint8_t> send_signed(stun::Message& m)
    {
        // Until a challenge has supplied realm and nonce there is no key, and the request goes out
        // unsigned. That first request draws the 401 from which turn_answer() makes the key.
        if (!key.empty()) {
            m.add(stun::attr_username, reinterpret_cast<const uint8_t*>(turn_user.data()), turn_user.size());
            m.add(stun::attr_realm, reinterpret_cast<const uint8_t*>(realm.data()), realm.size());
            m.add(stun::attr_nonce, reinterpret_cast<const uint8_t*>(nonce.data()), nonce.size());
        }
        // turn_answer() drops any answer whose id isn't in this map, so each request is entered
        // before it is sent.
        pending[tid_key(m.tid)] = m.type;
        const std::vector<uint8_t> wire = m.encode(key);
        send_to(turn_server, wire.data(), wire.size(), nullptr);
        bound(pending);
        return wire;
    }

    void allocate()
    {
        stun::Message m;
        m.type = stun::allocate_request;
        stun::random_tid(m.tid.data());
        // 17 is the protocol number of UDP; the other three bytes are reserved.
        const uint8_t udp[4] = {17, 0, 0, 0};
        m.add(stun::attr_requested_transport, udp, 4);
        m.add_u32(stun::attr_lifetime, 600);
        alloc_signed = !key.empty();
        // The bytes are kept, and relay_tick() repeats them with the same id, so the relay can
        // tell a repeat from a second request. alloc_tid marks the one request whose answer still
        // counts.
        alloc_request = send_signed(m);
        alloc_tid = tid_key(m.tid);
        next_alloc_ms = now() + 500;
    }

    void refresh(double lifetime)
    {
        stun::Message m;
        m.type = stun::refresh_request;
        stun::random_tid(m.tid.data());
        m.add_u32(stun::attr_lifetime, uint32_t(lifetime));
        send_signed(m);
    }

    static bool to_stun_address(const std::string& text, stun::Address& a)
    {
        sockaddr_storage ss{};
        unsigned len = 0;
        // Parsed for IPv4 first, so that an IPv4 candidate goes to the relay as four bytes and not
        // in its mapped IPv6 form.
        if (parse(text, false, &ss, len)) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&ss);
            a.ipv6 = false;
            std::memcpy(a.ip.data(), &v4->sin_addr, 4);
            a.port = ntohs(v4->sin_port);
            return true;
        }
        if (parse(text, true, &ss, len)) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&ss);
            a.ipv6 = true;
            std::memcpy(a.ip.data(), &v6->sin6_addr, 16);
            a.port = ntohs(v6->sin6_port);
            return true;
        }
        return false;
    }

    void permit(const std::string& cand)
    {
        if (is_private(cand)) return;
        stun::Address a;
        if (!to_stun_address(cand, a)) return;
        stun::Message m;
        m.type = stun::permission_request;
        stun::random_tid(m.tid.data());
        m.add_address(stun::attr_xor_peer_address, a);
        send_signed(m);
        // Remembered so that the answer, which carries just the id, can be matched to a candidate,
        // both for the note and for asking again after a new nonce.
        permit_peers[tid_key(m.tid)] = cand;
        bound(permit_peers);
    }

    // Asks for the allocation until it is answered or given up, then keeps it and its permissions
    // alive.
    void relay_tick(double t)
    {
        if (turn_state == 1 && t >= next_alloc_ms) {
            bool failed = false;
            if (alloc_tries == 0) {
                alloc_first_ms = t;
                alloc_tries = 1;
            } else if (alloc_tries++ >= 8) {
                turn_state = 3;
                note("the relay didn't answer");
                failed = true;
            }
            if (!failed) {
                if (alloc_request.empty()) {
                    allocate();
                } else {
                    // Entered again because the id may be gone from the map by now, and the answer
                    // would then be ignored.
                    pending[alloc_tid] = stun::allocate_request;
                    bound(pending);
                    send_to(turn_server, alloc_request.data(), alloc_request.size(), nullptr);
                    next_alloc_ms = t + 500;
                }
            }
        }
        if (turn_state == 2) {
            if (t >= next_refresh_ms) {
                refresh(lifetime_s);
                // Just the retry time, in case the answer is lost; a refresh_success moves it to
                // half the lifetime.
                next_refresh_ms = t + 20000;
            }
            // TURN permissions last 5 minutes, so they are renewed after 4.
            if (has_peer && (permits_due || t - last_permit_ms > 240000)) {
                const std::vector<std::string> cands = peer_cands;
                for (const std::string& c : cands) permit(c);
                permits_due = false;
                last_permit_ms = t;
            }
        }
    }

    // Handles an answer from the relay. Taking the id out of `pending` first means a repeated
    // answer is handled once.
    void turn_answer(const stun::Message& m)
    {
        const auto it = pending.find(tid_key(m.tid));
        if (it == pending.end()) return;
        const uint16_t request = it->second;
        pending.erase(it);
        const int code = m.error_code();
        std::string cand;
        const auto pit = permit_peers.find(tid_key(m.tid));
        if (pit != permit_peers.end()) {
            cand = pit->second;
            permit_peers.erase(pit);
        }
        // A late answer to an allocate request that has since been replaced must not change the
        // state.
        if (request == stun::allocate_request && (turn_state != 1 || tid_key(m.tid) != alloc_tid)) return;
        // 401 asks for a login and 438 says the nonce is stale. Both bring a new nonce, with which
        // the key is made again and the same kind of request is repeated under a new id.
        if (code == 401 || code == 438) {
            const std::string r = m.get_string(stun::attr_realm), n = m.get_string(stun::attr_nonce);
            if (!n.empty()) {
                // The login was already sent for this very realm, so repeating it would just be
                // refused again. A 438 doesn't count as refusal, since there the nonce alone was
                // too old.
                if (request == stun::allocate_request && code == 401 && alloc_signed && r == realm) {
                    turn_state = 3;
                    note("the relay refused the login");
                    return;
                }
                if (!r.empty()) realm = r;
                nonce = n;
                key = stun::long_term_key(turn_user, realm, turn_pass);
                if (request == stun::allocate_request) {
                    // Leaves room for at least four resends of the new request, however many the
                    // unsigned one used up. With 7 tries made the count drops to 4, and 4, 5, 6
                    // and 7 each allow one more.
                    alloc_tries = std::min(alloc_tries, 4);
                    allocate();
                } else if (request == stun::permission_request && !cand.empty()) {
                    permit(cand);
                } else if (request == stun::refresh_request) {
                    refresh(lifetime_s);
                }
            } else if (request == stun::allocate_request) {
                turn_state = 3;
                note("the relay refused this side: " + std::to_string(code));
            }
            return;
        }
        const double t = now();
        switch (m.type) {
        case stun::allocate_success: {
            stun::Address a;
            relay_addr = m.get_address(stun::attr_xor_relayed_address, a) ? canonical(a.text()) : "";
            // STUN's answer wins if it came first; the relay's view of this side's address fills
            // in when there is none.
            if (public_addr.empty() && m.get_address(stun::attr_xor_mapped_address, a))
                public_addr = canonical(a.text());
            const std::vector<uint8_t>* life = m.get(stun::attr_lifetime);
            if (life && life->size() == 4) {
                // The four bytes come most significant first: 0, 0, 2, 88 is 2 * 256 + 88 = 600
                // seconds.
                const uint32_t v = uint32_t((*life)[0]) << 24 | uint32_t((*life)[1]) << 16 |
                                   uint32_t((*life)[2]) << 8 | (*life)[3];
                lifetime_s = std::max<double>(v, 60);
            }
            turn_state = relay_addr.empty() ? 3 : 2;
            // Seconds times 500 is half the lifetime in milliseconds: 600 s gives 300000 ms, a
            // refresh after 5 minutes. That leaves the other half for the 20-second retries.
            next_refresh_ms = t + lifetime_s * 500;
            permits_due = has_peer;
            break;
        }
        case stun::refresh_success:
            next_refresh_ms = t + lifetime_s * 500;
            break;
        case stun::permission_success:
            last_permit_ms = t;
            note("the relay let through ", cand);
            break;
        case stun::allocate_error:
            turn_state = 3;
            note("the relay refused this side: " + std::to_string(code));
            break;
        case stun::refresh_error:
            note("the relay refused to keep it: " + std::to_string(code));
            // Without the allocation its address is worthless. State 3 also takes the relayed
            // paths out of paths(), so sending goes on over the direct ones.
            relay_addr.clear();
            turn_state = 3;
            break;
        case stun::permission_error:
            note("the relay refused ", cand, ": " + std::to_string(code));
            break;
        default:
            break;
        }
    }

    double now() const { return double(clock.now_ns()) / 1e6; }

    // Returns false with *err = 0 when nothing was tried: no socket, a text that doesn't parse, or
    // an IPv6 address on an IPv4 socket. Otherwise *err holds the system's error. `err` may be
    // null.
    bool send_to(const std::string& text, const uint8_t* d, size_t n, int* err)
    {
        sockaddr_storage ss{};
        unsigned len = 0;
        if (sock < 0 || !parse(text, dual_stack, &ss, len)) {
            if (err) *err = 0;
            return false;
        }
        if (::sendto(sock, d, n, 0, reinterpret_cast<sockaddr*>(&ss), len) < 0) {
            if (err) *err = errno;
            return false;
        }
        return true;
    }

    void ask_stun()
    {
        stun::Message m;
        m.type = stun::binding_request;
        stun::random_tid(m.tid.data());
        // Each try has its own id, and the answer to any that is still pending will do.
        pending[tid_key(m.tid)] = stun::binding_request;
        const std::vector<uint8_t> wire = m.encode({});
        send_to(stun_server, wire.data(), wire.size(), nullptr);
    }

    void tick()
    {
        const double t = now();
        if (!stun_done && t >= next_stun_ms) {
            // 12 requests go out 250 ms apart; if none is answered, the round after the twelfth
            // ends the search, about 3 seconds in.
            if (stun_sent++ >= 12) {
                stun_done = true;
            } else {
                ask_stun();
                next_stun_ms = t + 250;
            }
        }
        relay_tick(t);
        // A limit by time as well, because the counts above advance just as often as tick() is
        // called. The relay may go on while its first request is no more than 6 seconds old, to
        // leave time for the challenge and the signed request.
        if (t - started_ms > 4000) {
            stun_done = true;
            if (turn_state == 1 && relay_addr.empty() && alloc_tries > 0 && t - alloc_first_ms > 6000) {
                turn_state = 3;
                note("the relay didn't answer in time");
            }
        }
        // The host knocks on every path for up to 30 seconds, or until locked. An outgoing
        // datagram can open a NAT for the peer's, and its sender address lets the other side
        // learn() a port it wasn't told. recv() counts knocks but never delivers them.
        if (host && has_peer && !is_locked && t < knock_until_ms && t >= next_knock_ms) {
            static const uint8_t knock[8] = {'K', 'X', 'N', 'Q', 0, 0, 0, 0};
            for (const Path& p : paths()) send_on(p, knock, sizeof knock);
            next_knock_ms = t + 150;
        }
    }

    void on_answer(const stun::Message& m, const std::string& from)
    {
        // When the id isn't a pending binding request, control falls through, as one server may do
        // both jobs and the answer may be the relay's.
        if (from == stun_server && m.type == stun::binding_success) {
            const auto it = pending.find(tid_key(m.tid));
            if (it != pending.end() && it->second == stun::binding_request) {
                pending.erase(it);
                stun::Address a;
                if (m.get_address(stun::attr_xor_mapped_address, a) ||
                    m.get_address(stun::attr_mapped_address, a))
                    public_addr = canonical(a.text());
                stun_done = true;
                return;
            }
        }
        if (!turn_server.empty() && from == turn_server && m.type != stun::data_indication) turn_answer(m);
    }

    // Direct paths come first, then the same candidates through this side's relay once it is
    // ready. With one private and one public candidate and a ready relay that makes three paths,
    // or one when relay_only is set.
    std::vector<Path> paths() const
    {
        std::vector<Path> out;
        if (!relay_only)
            for (const std::string& c : peer_cands) out.push_back({c, false});
        if (turn_state == 2)
            for (const std::string& c : peer_cands)
                if (!is_private(c)) out.push_back({c, true});
        return out;
    }

    void send_on(const Path& p, const uint8_t* d, size_t n)
    {
        if (!p.relayed) {
            PathStats& s = path_stats["d:" + p.address];
            ++s.sent;
            int err = 0;
            if (!send_to(p.address, d, n, &err)) {
                ++s.send_errors;
                // An error of 0 means the system was never asked, so the last real error is kept
                // for local_blocked() and report().
                if (err) s.last_errno = err;
            }
            return;
        }
        ++path_stats["r:" + p.address].sent;
        stun::Message m;
        // An indication gets no answer, so it isn't entered in `pending` and needs no login.
        m.type = stun::send_indication;
        stun::random_tid(m.tid.data());
        stun::Address a;
        if (!to_stun_address(p.address, a)) return;
        m.add_address(stun::attr_xor_peer_address, a);
        m.add(stun::attr_data, d, n);
        const std::vector<uint8_t> wire = m.encode({});
        send_to(turn_server, wire.data(), wire.size(), nullptr);
    }

    // Compares hosts without ports, because a NAT may send from another port than the one the peer
    // announced.
    bool known_host(const std::string& text) const
    {
        const std::string h = host_of(text);
        for (const std::string& c : peer_cands)
            if (host_of(c) == h) return true;
        return false;
    }

    // Adds the address a known peer really sends from when its port differs from the announced
    // one. Just the joining side does so, up to 4 times and before the path is locked; the host
    // answers on the path it last heard from.
    void learn(const std::string& sender, bool relayed)
    {
        if (host || !has_peer || is_locked || learned > 3 || (relay_only && !relayed)) return;
        const std::string h = host_of(sender);
        // Another port at the peer's relay may be someone else's allocation, so a matching host
        // proves nothing there.
        if (!peer_relay.empty() && h == host_of(peer_relay)) return;
        bool match = false;
        for (const std::string& c : peer_cands)
            if (c != peer_relay && host_of(c) == h) match = true;
        if (!match) return;
        for (const std::string& c : peer_cands)
            if (c == sender) return;
        peer_cands.push_back(sender);
        ++learned;
        // The relay drops what comes from an address without a permission, so the new one needs
        // asking for.
        permits_due = true;
    }

    // `out` is overwritten even when the answer is false, so use it on true alone. An address this
    // socket can't send to is refused too, such as IPv6 when the socket is IPv4.
    bool take_peer_candidate(const std::string& text, std::string& out) const
    {
        out = canonical(text);
        sockaddr_storage ss{};
        unsigned len = 0;
        if (out.empty() || !acceptable(out, loopback_ok) || !parse(out, dual_stack, &ss, len))
            return false;
        for (const std::string& c : peer_cands)
            if (c == out) return false;
        return true;
    }
};

RoomLink::RoomLink(const Clock& clock) : impl(std::make_unique<Impl>(clock)) {}

RoomLink::~RoomLink() = default;

bool RoomLink::open(uint16_t port, std::string& error)
{
    Impl& m = *impl;
    if (m.sock >= 0) {
        ::close(m.sock);
        m.sock = -1;
    }
    int fd = ::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
    // Decides from here on how send_to() builds addresses; it must match the socket's family.
    m.dual_stack = fd >= 0;
    if (fd < 0) fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        error = std::string("Couldn't open a UDP socket: ") + std::strerror(errno);
        return false;
    }
    if (m.dual_stack) {
        // Turns off IPv6-only mode, which some systems have on by default; IPv4 peers couldn't be
        // reached through this socket otherwise.
        int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    int size = 262144;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    int rc;
    if (m.dual_stack) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        // Saved before close(), which may overwrite errno.
        const int err = errno;
        ::close(fd);
        // A taken port isn't fatal: the call is repeated with 0, which lets the system choose. It
        // can't recurse further, since port is 0 then. Ask local_port() for the port actually in
        // use.
        if (port != 0) return open(0, error);
        error = std::string("Couldn't open a port: ") + std::strerror(err);
        return false;
    }
    m.sock = fd;
    return true;
}

// IPv4 is tried first and the first result taken. The text has from_sockaddr's form, which
// use_stun() and use_turn() need, as senders are compared with it as they are. getaddrinfo may
// block while it looks the name up.
std::string RoomLink::resolve(const std::string& host, int port)
{
    const std::string service = std::to_string(port);
    for (int family : {AF_INET, AF_INET6}) {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res) continue;
        const std::string text = room_address::from_sockaddr(res->ai_addr);
        ::freeaddrinfo(res);
        return text;
    }
    return {};
}

void RoomLink::use_stun(const std::string& server)
{
    if (server.empty()) return;
    Impl& m = *impl;
    m.stun_server = server;
    m.stun_done = false;
    m.started_ms = m.now();
    m.stun_sent = 0;
    m.next_stun_ms = 0;
}

void RoomLink::use_turn(const std::string& server, const std::string& user, const std::string& credential)
{
    if (server.empty()) return;
    Impl& m = *impl;
    m.turn_server = server;
    m.turn_user = user;
    m.turn_pass = credential;
    // From here gathered() is false until the relay is ready or has failed. The first request
    // leaves at the next tick(), unsigned because the key is cleared.
    m.turn_state = 1;
    m.started_ms = m.now();
    m.alloc_tries = 0;
    m.next_alloc_ms = 0;
    m.alloc_tid.clear();
    m.alloc_request.clear();
    m.key.clear();
}

std::string RoomLink::relay_address() const { return impl->turn_state == 2 ? impl->relay_addr : std::string(); }

bool RoomLink::gathered() const { return impl->stun_done && impl->turn_state != 1; }

void RoomLink::set_relay_only(bool on) { impl->relay_only = on; }

void RoomLink::allow_loopback(bool on) { impl->loopback_ok = on; }

void RoomLink::loopback_only(bool on)
{
    impl->loopback_only = on;
    if (on) impl->loopback_ok = true;
}

std::vector<std::string> RoomLink::candidates() const
{
    std::vector<std::string> out;
    // Giving out a direct address would defeat relay-only play. The relay's own address is fetched
    // through relay_address() instead.
    if (impl->relay_only) return out;
    const std::string lan = impl->loopback_only ? std::string("127.0.0.1") : lan_address();
    if (!lan.empty()) out.push_back(lan + ":" + std::to_string(local_port()));
    const std::string& pub = impl->public_addr;
    // Without a NAT both addresses may be the same, and it is then listed once.
    if (!pub.empty() && (out.empty() || out[0] != pub)) out.push_back(pub);
    return out;
}

uint16_t RoomLink::local_port() const
{
    if (impl->sock < 0) return 0;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(impl->sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return 0;
}

std::string RoomLink::public_address() const { return impl->public_addr; }

void RoomLink::tick() { impl->tick(); }

void RoomLink::set_peer(const std::vector<std::string>& cands, const std::string& relay, bool host)
{
    Impl& m = *impl;
    m.peer_cands.clear();
    std::string c;
    for (const std::string& text : cands) {
        if (m.peer_cands.size() >= 8) break;
        if (m.take_peer_candidate(text, c)) m.peer_cands.push_back(c);
    }
    m.peer_relay.clear();
    // The relay comes after the cap of 8, so a long list can't push it out. If it is already among
    // the candidates it is refused as a duplicate, and peer_relay stays empty.
    if (m.take_peer_candidate(relay, c)) {
        m.peer_cands.push_back(c);
        m.peer_relay = c;
    }
    m.host = host;
    m.has_peer = !m.peer_cands.empty();
    m.heard = false;
    m.is_locked = false;
    m.learned = 0;
    m.permits_due = true;
    m.knock_until_ms = m.now() + 30000;
    m.next_knock_ms = 0;
    // Sends the first knocks and permission requests now rather than at the owner's next call.
    m.tick();
}

void RoomLink::clear_peer()
{
    impl->peer_cands.clear();
    impl->heard = false;
    impl->is_locked = false;
    impl->has_peer = false;
}

// Before the lock the joining side sends each datagram on every path, so copies may arrive more
// than once. The host stays silent until it has heard the peer, then answers the way the last
// delivered datagram came; what it sends earlier is dropped.
void RoomLink::send(const uint8_t* data, size_t len)
{
    Impl& m = *impl;
    if (m.is_locked) {
        m.send_on(m.locked_path, data, len);
    } else if (m.host) {
        if (m.heard) m.send_on(m.current, data, len);
    } else {
        for (const Impl::Path& p : m.paths()) m.send_on(p, data, len);
    }
}

bool RoomLink::recv(std::vector<uint8_t>& out)
{
    Impl& m = *impl;
    if (m.sock < 0) return false;
    m.tick();
    uint8_t buf[2048];
    // Reads at most 256 datagrams a call, so that a flood of unwanted ones can't hold up the
    // caller.
    for (int i = 0; i < 256; ++i) {
        sockaddr_storage ss{};
        socklen_t sl = sizeof ss;
        const ssize_t got = ::recvfrom(m.sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&ss), &sl);
        if (got < 0) {
            // Neither means the queue is empty: one tells of an earlier send, the other of an
            // interrupted call. Any other error, such as nothing waiting, ends the call.
            if (errno == ECONNREFUSED || errno == EINTR) continue;
            return false;
        }
        std::string sender = room_address::from_sockaddr(reinterpret_cast<sockaddr*>(&ss));
        bool relayed = false;
        const uint8_t* d = buf;
        size_t n = size_t(got);
        stun::Message msg;
        if (stun::Message::is_stun(d, n)) {
            if (!stun::Message::decode(d, n, msg)) continue;
            if (msg.type != stun::data_indication) {
                m.on_answer(msg, sender);
                continue;
            }
            const std::vector<uint8_t>* data = msg.get(stun::attr_data);
            stun::Address peer;
            if (m.turn_server.empty() || sender != m.turn_server || !data || data->size() > 2048 ||
                !msg.get_address(stun::attr_xor_peer_address, peer))
                continue;
            // Unwraps what the relay forwarded: from here on the data and sender are the peer's,
            // as if it had come directly. `d` points into `msg`, which therefore has to live until
            // the copy into `out`.
            d = data->data();
            n = data->size();
            sender = canonical(peer.text());
            relayed = true;
        }
        const char* kind = relayed ? "r:" : "d:";
        // Counting and learning come before the filters below, so the report also shows datagrams
        // that are then dropped.
        if (starts_kxn(d, n) && m.known_host(sender)) {
            Impl::PathStats& s = m.path_stats[kind + sender];
            if (d[3] == 'Q') ++s.knocks;
            else ++s.got;
            m.learn(sender, relayed);
        } else {
            ++m.strangers;
            const std::string text = relayed ? "relayed " + sender : sender;
            bool seen = false;
            for (const std::string& t : m.stranger_texts) seen = seen || t == text;
            if (m.stranger_texts.size() < 3 && !seen) m.stranger_texts.push_back(text);
        }
        // Just "KXNP" datagrams are delivered. The length test must come first, since memcmp reads
        // four bytes.
        if (n < 4 || (m.relay_only && !relayed) || std::memcmp(d, "KXNP", 4) != 0) continue;
        if (m.is_locked) {
            // The same address over the other way doesn't count: a locked link keeps to one path
            // for both directions.
            if (sender != m.locked_path.address || relayed != m.locked_path.relayed) continue;
        } else if (m.host) {
            m.current = {sender, relayed};
            m.heard = true;
        } else {
            if (!m.known_host(sender)) continue;
            m.current = {sender, relayed};
            m.heard = true;
        }
        out.assign(d, d + n);
        return true;
    }
    return false;
}

void RoomLink::lock()
{
    // Does nothing before a datagram has been delivered, as `current` would be empty. Once locked,
    // the path stays until set_peer() or clear_peer().
    if (impl->is_locked || !impl->heard) return;
    impl->locked_path = impl->current;
    impl->is_locked = true;
}

bool RoomLink::locked() const { return impl->is_locked; }

bool RoomLink::via_relay() const
{
    const Impl& m = *impl;
    if (!m.is_locked) return false;
    // A direct send to the peer's relay address is relayed as well, just by the other side's
    // relay.
    return m.locked_path.relayed || (!m.peer_relay.empty() && m.peer_relay == m.locked_path.address);
}

std::string RoomLink::way() const
{
    const Impl& m = *impl;
    if (!m.is_locked) return "no way yet";
    return (m.locked_path.relayed ? "through this side's relay to " : "to ") + m.locked_path.address;
}

bool RoomLink::local_blocked() const
{
    // EHOSTUNREACH is what a system that keeps programs off the local
    // network answers for such a send (its number differs between systems).
    for (const auto& [key, s] : impl->path_stats)
        if (key[0] == 'd' && is_private(key.substr(2)) && s.send_errors > 0 &&
            s.last_errno == EHOSTUNREACH)
            return true;
    return false;
}

std::string RoomLink::report(const std::function<std::string(const std::string&)>& mask) const
{
    const Impl& m = *impl;
    static const char* const states[] = {"none", "still asking", "ready", "failed"};
    // `& 3` keeps the index within the four names.
    std::string r = std::string("relay ") + states[m.turn_state & 3];
    for (const Impl::Note& n : m.notes)
        r += "; " + n.text + (n.address.empty() ? std::string() : mask(n.address)) + n.tail;
    for (const auto& [key, s] : m.path_stats) {
        r += "; ";
        r += key[0] == 'r' ? "through this side's relay to " : "to ";
        r += mask(key.substr(2)) + ": sent " + std::to_string(s.sent);
        if (s.send_errors > 0)
            r += " (" + std::to_string(s.send_errors) + " failed, error " +
                 std::to_string(s.last_errno) + ")";
        r += ", got " + std::to_string(s.got) + " and " + std::to_string(s.knocks) + " knocks";
    }
    if (m.strangers > 0) {
        r += "; " + std::to_string(m.strangers) + " from no one expected (";
        // At most three different senders are listed, while the number before them counts every
        // such datagram.
        for (size_t i = 0; i < m.stranger_texts.size(); ++i)
            r += (i ? ", " : "") + mask(m.stranger_texts[i]);
        r += ")";
    }
    return r;
}

}  // namespace kxnet
