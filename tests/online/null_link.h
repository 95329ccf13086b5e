// A link to no peer for tests that need a session but never a datagram: it
// drops what is sent and never has anything waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "network/links/link.h"

namespace kxtest {

class NullLink : public kxnet::Link {
public:
    void send(const uint8_t*, size_t) override {}
    bool recv(std::vector<uint8_t>&) override { return false; }
    void lock() override {}
};

}  // namespace kxtest
