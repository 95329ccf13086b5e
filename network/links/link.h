// A datagram link to exactly one peer. The rollback session never touches a
// socket: it sends and receives whole datagrams through one of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxnet {

class Link {
public:
    virtual ~Link() = default;
    // Best effort; the bytes are copied or sent before it returns.
    virtual void send(const uint8_t* data, size_t len) = 0;
    // One waiting datagram into `out` (replacing its contents); false when
    // none is waiting. Never blocks.
    virtual bool recv(std::vector<uint8_t>& out) = 0;
    // Keep to the peer the last delivered datagram came from.
    virtual void lock() = 0;
};

}  // namespace kxnet
