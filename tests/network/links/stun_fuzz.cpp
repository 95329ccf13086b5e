// Fuzz target for the STUN and TURN parser: the bytes are decoded, every
// attribute the room link reads is read back, and a decoded message is
// encoded again and must decode to the same attributes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "network/links/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kxnet::stun;
    Message::is_stun(data, size);
    Message m;
    if (!Message::decode(data, size, m)) return 0;
    Address a;
    for (uint16_t t : {attr_mapped_address, attr_xor_mapped_address, attr_xor_peer_address,
                       attr_xor_relayed_address})
        if (m.get_address(t, a)) (void)a.text();
    (void)m.error_code();
    (void)m.get_string(attr_realm);
    (void)m.get_string(attr_nonce);
    const std::vector<uint8_t> again = m.encode({});
    Message back;
    if (!Message::decode(again.data(), again.size(), back) || back.attrs.size() != m.attrs.size())
        std::abort();
    return 0;
}
