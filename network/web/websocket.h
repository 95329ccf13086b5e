// A WebSocket client (RFC 6455) to the lobby service. libcurl only opens the
// TCP (and TLS) connection in its connect-only mode; the handshake, framing,
// masking, keep-alive and closing are ours, on a worker thread per socket.
// The owner only queues, takes and reads the state, never waiting on the
// network (except in the destructor, which joins the worker).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "network/links/clock.h"

namespace kxnet::http {

// Reads server frames from the front of a receive buffer.
struct FrameReader {
    uint64_t limit = 1u << 20;  // the longest message, in payload bytes
    std::string error;          // why reading stopped
    std::string partial;        // fragments of the message being assembled
    bool in_message = false;
    bool binary = false;

    // Reads every complete frame at the front of `buffer` and removes it.
    // True when the connection must end (`error` says why), false when it
    // needs more bytes.
    bool take(std::string& buffer, const std::function<void(std::string&&, bool)>& message,
              const std::function<void(const std::string&)>& ping);
};

// One client frame, final, masked with `mask`.
std::string client_frame(uint8_t opcode, const std::string& payload, const uint8_t mask[4]);

// Standard base64 with padding.
std::string base64(const uint8_t* bytes, size_t count);

// The Sec-WebSocket-Accept value a server must answer to `key`.
std::string accept_for_key(const std::string& key);

class Socket {
public:
    struct Message {
        std::string text;
        bool binary = false;
    };
    struct Impl;

    // Starts connecting at once to a "ws://", "wss://", "http://" or
    // "https://" address; returns without waiting. The keep-alive, the
    // silence and the handshake's wait are timed on `clock` (its worker
    // reads it), which must outlive the socket.
    explicit Socket(const std::string& url, const Clock& clock = steady_clock());
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Queues a message; dropped once closed or with 256 already waiting.
    void send(std::string payload, bool binary);
    // The oldest received message; false when none waits.
    bool take(Message& out);
    int32_t state() const;  // 0 connecting, 1 open, 2 closed
    int32_t status() const;  // the handshake answer's HTTP status, 0 until read
    std::string error() const;  // why it closed; empty when its owner closed it

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kxnet::http
