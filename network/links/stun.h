// STUN and TURN messages as the room link speaks them: Binding to learn this
// side's public address, and Allocate, Refresh, CreatePermission, Send and
// Data to keep and use a relayed address with long-term credentials. Also
// the digests those credentials need. Integers on the wire are big-endian.
// Received messages are taken as they come: unknown attributes are kept and
// ignored, and MESSAGE-INTEGRITY on answers is not checked (the room link
// matches answers by transaction id and sender instead).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxnet::stun {

// Bytes 4 to 7 of every message; also the first four bytes XORed into
// addresses.
inline constexpr uint32_t magic_cookie = 0x2112A442;

// Message types (method and class, as on the wire).
enum : uint16_t {
    binding_request = 0x0001,
    binding_success = 0x0101,
    allocate_request = 0x0003,
    allocate_success = 0x0103,
    allocate_error = 0x0113,
    refresh_request = 0x0004,
    refresh_success = 0x0104,
    refresh_error = 0x0114,
    permission_request = 0x0008,
    permission_success = 0x0108,
    permission_error = 0x0118,
    send_indication = 0x0016,
    data_indication = 0x0017,
};

// Attribute types.
enum : uint16_t {
    attr_mapped_address = 0x0001,        // plain address (old servers)
    attr_username = 0x0006,
    attr_message_integrity = 0x0008,     // HMAC-SHA1 of everything before it
    attr_error_code = 0x0009,
    attr_lifetime = 0x000D,              // seconds
    attr_xor_peer_address = 0x0012,
    attr_data = 0x0013,
    attr_realm = 0x0014,
    attr_nonce = 0x0015,
    attr_xor_relayed_address = 0x0016,
    attr_requested_transport = 0x0019,   // 17 (UDP), then three zero bytes
    attr_xor_mapped_address = 0x0020,
};

void md5(const uint8_t* data, size_t len, uint8_t out[16]);
void sha1(const uint8_t* data, size_t len, uint8_t out[20]);
void hmac_sha1(const uint8_t* key, size_t key_len, const uint8_t* data, size_t len,
               uint8_t out[20]);
// MD5 of "user:realm:password" (no SASLprep).
std::vector<uint8_t> long_term_key(const std::string& user, const std::string& realm,
                                   const std::string& password);
// 12 bytes from the system's cryptographic random source, so an off-path
// sender cannot guess the id of an outstanding request.
void random_tid(uint8_t out[12]);

struct Address {
    bool ipv6 = false;
    std::array<uint8_t, 16> ip{};  // network order; IPv4 in the first 4 bytes
    uint16_t port = 0;

    // "a.b.c.d:port" or "[x:x:x:x:x:x:x:x]:port" (no zero-run shortening).
    std::string text() const;
    bool operator==(const Address& o) const;
};

struct Attribute {
    uint16_t type = 0;
    std::vector<uint8_t> value;  // unpadded
};

struct Message {
    uint16_t type = 0;
    std::array<uint8_t, 12> tid{};
    std::vector<Attribute> attrs;

    void add(uint16_t attr, const uint8_t* data, size_t len);
    void add_u32(uint16_t attr, uint32_t value);
    // XOR form; `tid` must already be set.
    void add_address(uint16_t attr, const Address& a);

    const std::vector<uint8_t>* get(uint16_t attr) const;
    bool get_address(uint16_t attr, Address& out) const;
    // Class * 100 + number of the first ERROR-CODE; 0 when none.
    int error_code() const;
    std::string get_string(uint16_t attr) const;

    // With a non-empty key, MESSAGE-INTEGRITY ends the message.
    std::vector<uint8_t> encode(const std::vector<uint8_t>& key) const;

    static bool is_stun(const uint8_t* data, size_t len);
    static bool decode(const uint8_t* data, size_t len, Message& out);
};

}  // namespace kxnet::stun
