// Fuzz target of the reader of the recompiler's kept entries: whatever the
// bytes, it either refuses them with a reason and an empty record, or gives
// entries and written words that are ascending, word-aligned and inside the
// image, and that write back to the same text when the text was the
// writer's own.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cpu/ppcrec/kept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The seeds' image: 0x10000 bytes with this fingerprint.
    constexpr uint64_t kHash = 0x0123456789ABCDEFull;
    constexpr uint32_t kBytes = 0x10000;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ppcrec::Kept kept;
    std::string why;
    if (!ppcrec::read_kept(text, kHash, kBytes, kept, why)) {
        if (why.empty() || !kept.entries.empty() || !kept.written.empty() || kept.image_bytes != 0)
            std::abort();
        return 0;
    }
    if (kept.image_hash != kHash || kept.image_bytes != kBytes)
        std::abort();
    for (const auto* list : {&kept.entries, &kept.written})
        for (size_t i = 0; i < list->size(); ++i) {
            const uint32_t a = (*list)[i];
            if (a >= kBytes || (a & 3) || (i > 0 && a <= (*list)[i - 1]))
                std::abort();
        }
    // What the writer makes of it reads back the same.
    ppcrec::Kept again;
    if (!ppcrec::read_kept(ppcrec::kept_text(kept), kHash, kBytes, again, why) || again.entries != kept.entries ||
        again.written != kept.written)
        std::abort();
    return 0;
}
