// Fuzz target for the session's datagram parsers: the bytes are parsed as
// every message type, then handed as a received datagram to a waiting host,
// to a guest in the middle of its blob transfer and to a running guest,
// each of which then polls and steps. The first byte chooses whether the
// header is rewritten to carry the session's own id (so the handlers are
// reached, not only the id filter) and which message type it names.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "network/links/datagram.h"
#include "network/match.h"

namespace {

void parse_all(const std::vector<uint8_t>& d)
{
    kxnet::Reader r(d);
    kxnet::Header h;
    if (!kxnet::read_header(r, h)) return;
    const size_t body = r.pos;
    auto again = [&] {
        r.pos = body;
        r.ok = true;
        return &r;
    };
    kxnet::Hello hello;
    kxnet::read_hello(*again(), hello);
    kxnet::Welcome welcome;
    kxnet::read_welcome(*again(), welcome);
    kxnet::Refuse refuse;
    kxnet::read_refuse(*again(), refuse);
    kxnet::Chunk chunk;
    if (kxnet::read_chunk(*again(), chunk) && chunk.length) {
        volatile uint8_t last = chunk.bytes[chunk.length - 1];
        (void)last;
    }
    kxnet::ChunkAck ack;
    kxnet::read_chunk_ack(*again(), ack);
    uint64_t nonce;
    kxnet::read_ready(*again(), nonce);
    kxnet::Inputs inputs;
    kxnet::read_inputs(*again(), inputs);
    kxnet::read_quit(*again());
}

std::vector<uint8_t> with_header(std::vector<uint8_t> d, uint8_t type, uint64_t id)
{
    if (d.size() < kxnet::header_bytes) d.resize(kxnet::header_bytes, 0);
    auto h = kxnet::start_packet(kxnet::Msg(type), id);
    std::copy(h.begin(), h.end(), d.begin());
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> d(data + 1, data + size);
    parse_all(d);
    if (mode & 0x80) d = with_header(std::move(d), uint8_t(mode & 0x0F), nettest::Probe::sid);

    // A host waiting for a guest (its blob has 3 chunks).
    {
        nettest::ScriptLink link;
        kxnet::ManualClock clock;
        nettest::ToyGame game(64);
        kxnet::Config c = nettest::online_config();
        kxnet::Session host(link, game, nettest::identity("H"), c, true, nettest::pattern_blob(2100), clock);
        link.in.push_back(d);
        host.poll(1);
        link.in.push_back(d);
        host.poll(500);
        host.step(1);
    }
    // A guest halfway through the blob.
    {
        nettest::Probe p;
        p.poll(1);
        p.deliver(kxnet::write_welcome(nettest::Probe::sid, {"HOST", 2100, 3, 77, ""}));
        auto blob = nettest::pattern_blob(2100);
        p.deliver(kxnet::write_chunk(nettest::Probe::sid, 1, blob.data() + 1024, 1024));
        p.deliver(d);
        p.poll(200);
    }
    // A running guest with some frames behind it.
    {
        nettest::Probe p(2);
        p.run();
        p.inputs(0, {1, 2, 3, 4});
        for (int i = 0; i < 6; ++i) p.s->step(uint16_t(i));
        p.deliver(d);
        for (int i = 0; i < 4; ++i) p.s->step(7);
        p.poll(100);
        uint32_t f;
        p.s->kept_state(f);
    }
    return 0;
}
