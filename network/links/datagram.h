// The session's datagrams ("KXNP"): a 13-byte header (magic, type, session
// id) and a payload per message type. Integers are little-endian; a text is a
// length byte and at most 255 bytes. The writers build a message as one byte
// vector; the readers parse one received datagram and report a short field
// by clearing `ok`, so a handler drops the datagram instead of reading past
// its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxnet {

inline constexpr size_t header_bytes = 13;
inline constexpr uint16_t protocol_version = 2;
inline constexpr uint32_t chunk_bytes = 1024;      // start-blob bytes per chunk
inline constexpr unsigned max_input_words = 240;   // words per inputs datagram
inline constexpr uint32_t no_hash_frame = 0xFFFFFFFF;

enum class Msg : uint8_t {
    hello = 1,      // guest: who it is and what it runs
    welcome = 2,    // host: accepted; the start blob's size and a nonce
    refuse = 3,     // host: the guest differs in version, game or contents
    chunk = 4,      // host: 1024 bytes of the start blob
    chunk_ack = 5,  // guest: the first chunk it still lacks
    ready = 6,      // guest: its game began from the blob
    start = 7,      // host: running
    inputs = 8,     // both: input words, timing and the newest state hash
    quit = 9,       // both: leaving the match
};

// Refusal reasons carried by a refuse.
enum class Refusal : uint8_t { version = 1, game = 2, contents = 3 };

// True for at least 4 bytes beginning with "KXNP".
bool has_magic(const uint8_t* data, size_t len);

// Writers.
void put_u8(std::vector<uint8_t>& out, uint8_t v);
void put_u16(std::vector<uint8_t>& out, uint16_t v);
void put_u32(std::vector<uint8_t>& out, uint32_t v);
void put_u64(std::vector<uint8_t>& out, uint64_t v);
void put_str8(std::vector<uint8_t>& out, std::string_view text);  // cut to 255 bytes
std::vector<uint8_t> start_packet(Msg type, uint64_t session_id);

// The parse position over one received datagram.
struct Reader {
    const uint8_t* data = nullptr;
    size_t pos = 0;
    size_t end = 0;
    bool ok = true;

    Reader(const uint8_t* bytes, size_t len) : data(bytes), end(len) {}
    explicit Reader(const std::vector<uint8_t>& bytes) : Reader(bytes.data(), bytes.size()) {}
    size_t left() const { return end - pos; }
};

uint8_t get_u8(Reader& r);
uint16_t get_u16(Reader& r);
uint32_t get_u32(Reader& r);
uint64_t get_u64(Reader& r);
std::string get_str8(Reader& r);

// The characters 32 to 126 of `text`, in order, at most `max` of them.
std::string printable(std::string_view text, size_t max);

// The header of a datagram; false when it is shorter than a header or lacks
// the magic.
struct Header {
    Msg type{};
    uint64_t id = 0;
};
bool read_header(Reader& r, Header& out);

// Message bodies. Each read_* starts after the header and answers false when
// a required field is short; trailing bytes are never an error.
struct Hello {
    uint16_t protocol = protocol_version;
    std::string game, version;
    uint64_t content = 0;
    std::string name;
    uint8_t delay = 0;
    std::string extra;  // sent only when not empty
};
std::vector<uint8_t> write_hello(uint64_t id, const Hello& m);
bool read_hello(Reader& r, Hello& m);

struct Welcome {
    std::string name;
    uint32_t blob_bytes = 0;
    uint32_t chunks = 0;
    uint64_t nonce = 0;
    std::string extra;
};
std::vector<uint8_t> write_welcome(uint64_t id, const Welcome& m);
bool read_welcome(Reader& r, Welcome& m);

struct Refuse {
    uint8_t reason = 0;
    std::string version;
};
std::vector<uint8_t> write_refuse(uint64_t id, const Refuse& m);
bool read_refuse(Reader& r, Refuse& m);

// A chunk's bytes stay in the datagram: `bytes` points into the reader's data.
struct Chunk {
    uint32_t index = 0;
    uint16_t length = 0;
    const uint8_t* bytes = nullptr;
};
std::vector<uint8_t> write_chunk(uint64_t id, uint32_t index, const uint8_t* bytes, uint16_t length);
bool read_chunk(Reader& r, Chunk& m);

struct ChunkAck {
    uint32_t first_missing = 0;
    uint64_t nonce = 0;
};
std::vector<uint8_t> write_chunk_ack(uint64_t id, const ChunkAck& m);
bool read_chunk_ack(Reader& r, ChunkAck& m);

std::vector<uint8_t> write_ready(uint64_t id, uint64_t nonce);
bool read_ready(Reader& r, uint64_t& nonce);

struct Inputs {
    uint32_t ack = 0;         // how many of the peer's words the sender holds
    uint32_t frame = 0;       // frames the sender has run
    int8_t advantage = 0;     // the sender's estimate of its lead, -100..100
    uint8_t flags = 0;        // reserved, always 0
    uint32_t sent_ms = 0;     // the sender's clock
    uint32_t echo_ms = 0;     // the peer's latest sent_ms, 0 before it was heard
    uint16_t hold_ms = 0;     // how long that echo waited here
    uint32_t hash_frame = no_hash_frame;
    uint64_t hash = 0;
    uint32_t first = 0;       // frame of words[0]
    std::vector<uint16_t> words;  // at most 240
    bool has_room = false;    // the room byte is optional on receipt
    uint8_t room = 255;
};
std::vector<uint8_t> write_inputs(uint64_t id, const Inputs& m);
bool read_inputs(Reader& r, Inputs& m);

// The reason byte is sent only when not 0.
std::vector<uint8_t> write_quit(uint64_t id, uint8_t reason);
uint8_t read_quit(Reader& r);

}  // namespace kxnet
