// Fuzz target for the JSON reader: any bytes, parsed, then walked through
// every lookup the lobby's readers chain.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "network/web/json.h"

namespace {

size_t walk(const kxnet::json::Value& v)
{
    size_t n = v.text.size() + 1;
    for (const auto& item : v.items) n += walk(item);
    for (const auto& [name, member] : v.members) n += name.size() + walk(member);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kxnet::json::Value v;
    kxnet::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), v);
    volatile size_t n = walk(v) + v["error"].text.size() + v["servers"]["host"].kind;
    (void)n;
    return 0;
}
