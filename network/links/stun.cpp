// The STUN and TURN message codec and transport addresses.
#include "network/links/stun.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace kxnet::stun {

namespace {

void put16(std::vector<uint8_t>& o, uint16_t v)
{
    o.push_back(uint8_t(v >> 8));
    o.push_back(uint8_t(v));
}

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The 16 bytes XORed into an address: the cookie, then the transaction id.
std::array<uint8_t, 16> xor_mask(const std::array<uint8_t, 12>& tid)
{
    std::array<uint8_t, 16> m{0x21, 0x12, 0xA4, 0x42};
    std::memcpy(m.data() + 4, tid.data(), 12);
    return m;
}

}  // namespace

void random_tid(uint8_t out[12])
{
    // getrandom may return fewer bytes than asked or be interrupted, so `got` counts what has
    // arrived. The fallback below goes on from the same count and keeps those bytes.
    size_t got = 0;
    while (got < 12) {
        const ssize_t n = ::getrandom(out + got, 12 - got, 0);
        if (n > 0) {
            got += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    if (got == 12) return;
    // Kernels without getrandom: the random device itself.
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (fd >= 0 && got < 12) {
        const ssize_t n = ::read(fd, out + got, 12 - got);
        if (n <= 0 && !(n < 0 && errno == EINTR)) break;
        if (n > 0) got += size_t(n);
    }
    if (fd >= 0) ::close(fd);
    if (got < 12) std::fprintf(stderr, "online: no random source for STUN transaction ids\n");
}

std::string Address::text() const
{
    char buf[64];
    if (!ipv6) {
        std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", ip[0], ip[1], ip[2], ip[3], port);
        return buf;
    }
    std::string s = "[";
    for (int g = 0; g < 8; ++g) {
        // Each group joins two bytes in network order and prints without leading zeros, so the
        // loopback address on port 5 reads "[0:0:0:0:0:0:0:1]:5". This differs from the inet_ntop
        // form, which shortens runs of zeros.
        std::snprintf(buf, sizeof buf, g ? ":%x" : "%x", unsigned(ip[2 * g] << 8 | ip[2 * g + 1]));
        s += buf;
    }
    std::snprintf(buf, sizeof buf, "]:%u", port);
    return s + buf;
}

bool Address::operator==(const Address& o) const
{
    // Only the bytes that the family uses are compared, so whatever stands in the last 12 bytes of
    // an IPv4 address has no effect.
    return ipv6 == o.ipv6 && port == o.port &&
           std::memcmp(ip.data(), o.ip.data(), ipv6 ? 16 : 4) == 0;
}

void Message::add(uint16_t attr, const uint8_t* data, size_t len)
{
    attrs.push_back({attr, std::vector<uint8_t>(data, data + len)});
}

void Message::add_u32(uint16_t attr, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    add(attr, b, 4);
}

void Message::add_address(uint16_t attr, const Address& a)
{
    const auto mask = xor_mask(tid);
    std::vector<uint8_t> v = {0, uint8_t(a.ipv6 ? 2 : 1)};
    // The port is XORed with the upper half of the cookie: 3478 is 0x0D96 and goes out as 0x2C84.
    // get_address applies the same XOR to undo it.
    put16(v, uint16_t(a.port ^ 0x2112));
    const size_t n = a.ipv6 ? 16 : 4;
    for (size_t i = 0; i < n; ++i) v.push_back(a.ip[i] ^ mask[i]);
    attrs.push_back({attr, std::move(v)});
}

const std::vector<uint8_t>* Message::get(uint16_t attr) const
{
    for (const Attribute& a : attrs)
        if (a.type == attr) return &a.value;
    return nullptr;
}

bool Message::get_address(uint16_t attr, Address& out) const
{
    const std::vector<uint8_t>* v = get(attr);
    // The value holds a zero byte, the family, two port bytes and the address, so IPv4 needs 8
    // bytes and IPv6 needs 20. A family other than 2 is read as IPv4.
    if (!v || v->size() < 8) return false;
    const bool six = (*v)[1] == 2;
    if (six && v->size() < 20) return false;
    Address a;
    a.ipv6 = six;
    a.port = get16(v->data() + 2);
    std::memcpy(a.ip.data(), v->data() + 4, six ? 16 : 4);
    // The plain attribute carries its address unmasked. For the others the mask uses this
    // message's own tid, so the tid has to be the one the address was encoded with.
    if (attr != attr_mapped_address) {
        const auto mask = xor_mask(tid);
        a.port ^= 0x2112;
        for (size_t i = 0; i < (six ? 16u : 4u); ++i) a.ip[i] ^= mask[i];
    }
    out = a;
    return true;
}

int Message::error_code() const
{
    const std::vector<uint8_t>* v = get(attr_error_code);
    if (!v || v->size() < 4) return 0;
    // The hundreds digit sits in the low three bits of the third byte and the rest in the fourth:
    // 4 and 1 give 401.
    return ((*v)[2] & 7) * 100 + (*v)[3];
}

std::string Message::get_string(uint16_t attr) const
{
    const std::vector<uint8_t>* v = get(attr);
    return v ? std::string(v->begin(), v->end()) : std::string();
}

std::vector<uint8_t> Message::encode(const std::vector<uint8_t>& key) const
{
    std::vector<uint8_t> o;
    put16(o, type);
    // A placeholder for the body length, which is patched in once the attributes are written.
    put16(o, 0);
    for (int i = 0; i < 4; ++i) o.push_back(uint8_t(magic_cookie >> (24 - 8 * i)));
    o.insert(o.end(), tid.begin(), tid.end());
    for (const Attribute& a : attrs) {
        put16(o, a.type);
        // The length field counts the bare value; the zeros that fill it up to a multiple of 4 are
        // left out. A 5-byte value is written with length 5 and takes 8 bytes.
        put16(o, uint16_t(a.value.size()));
        o.insert(o.end(), a.value.begin(), a.value.end());
        while (o.size() % 4) o.push_back(0);
    }
    // The integrity covers the header with its length already counting the
    // 24 bytes of the integrity attribute itself.
    const size_t body = o.size() - 20 + (key.empty() ? 0 : 24);
    // The patch has to come before the HMAC, which covers these two bytes. A single 4-byte
    // attribute gives a body of 8, or 32 with a key.
    o[2] = uint8_t(body >> 8);
    o[3] = uint8_t(body);
    if (!key.empty()) {
        uint8_t mac[20];
        hmac_sha1(key.data(), key.size(), o.data(), o.size(), mac);
        put16(o, attr_message_integrity);
        put16(o, 20);
        o.insert(o.end(), mac, mac + 20);
    }
    return o;
}

bool Message::is_stun(const uint8_t* d, size_t len)
{
    // The top two bits of a STUN message's first byte are zero, so a first byte of 0x40 or more
    // belongs to something else. The length test comes first because the reads below need the
    // 20-byte header.
    if (len < 20 || d[0] >= 0x40) return false;
    if (get16(d + 4) != (magic_cookie >> 16) || get16(d + 6) != (magic_cookie & 0xFFFF))
        return false;
    const uint16_t body = get16(d + 2);
    // The stated body must fill the datagram exactly, so both trailing bytes and a truncated
    // message are refused.
    return (body & 3) == 0 && len == 20 + size_t(body);
}

bool Message::decode(const uint8_t* d, size_t len, Message& out)
{
    if (!is_stun(d, len)) return false;
    out = Message{};
    out.type = get16(d);
    std::memcpy(out.tid.data(), d + 8, 12);
    size_t at = 20;
    // `at` never exceeds `len` here: is_stun guarantees the 20 header bytes, and the break below
    // leaves the loop before the unsigned subtraction could wrap.
    while (len - at >= 4) {
        const uint16_t t = get16(d + at);
        const size_t n = get16(d + at + 2);
        // A value that runs past the end fails the whole message; `out` then still holds the
        // attributes read before it.
        if (n > len - at - 4) return false;
        out.add(t, d + at + 4, n);
        // Steps over the 4-byte attribute header and the padded value: n = 5 advances by 4 + 8 =
        // 12.
        at += 4 + ((n + 3) & ~size_t(3));
        if (at > len) break;  // the last value's padding may be missing
    }
    return true;
}

}  // namespace kxnet::stun
