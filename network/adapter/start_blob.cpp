/*
 * Packs a board's backup RAM, its EEPROM words and a count of 0 to 15 into one fixed byte layout,
 * and at the other end checks such bytes and puts them into a board. host_blob builds on
 * start_blob, then adjusts settings bytes through a BackupView and may append a trailer. Settings
 * are edited in the copy alone, so the source board stays as it was. read_start_blob must come
 * before load_start_blob, which checks nothing itself.
 */
#include "network/adapter/start_blob.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>

#include "board/guest_memory.h"
#include "board/halden.h"
#include "board/profile.h"

namespace kx3net {

namespace {

// The backup RAM part of a blob (offset 4, backup_size bytes), a copy of the
// board's and held as the board holds it, seen as the game sees it.
struct BackupView {
    // Borrows the blob's storage, so it must not be used once the vector may have grown.
    std::span<uint8_t> bytes;
    int at(uint64_t offset) const { return hdn::guest_byte(bytes, offset); }
    void set(uint64_t offset, int v) const { hdn::guest_write(bytes, offset, 1, static_cast<uint8_t>(v)); }
};

BackupView backup_of(std::vector<uint8_t>& blob) { return {std::span<uint8_t>(blob.data() + 4, backup_size)}; }

// An aligned guest word of main RAM.
void put_word(hdn::Halden& board, uint32_t address, uint32_t value)
{
    // ram_written follows only a write that guest_write accepted; address 0 and unaligned
    // addresses are passed over without a sign to the caller.
    if (address == 0 || (address & 3) != 0 || !hdn::guest_write(board.ram, address, 4, value))
        return;
    board.ram_written(address, 4);
}

}  // namespace

int vs_rounds_from(const char* text)
{
    if (text == nullptr || *text == '\0')
        return 3;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Text left after the number, or no number at all, gives 3: "2x" gives 3, while "9" gives 5
    // and "0" gives 1.
    if (*end != '\0')
        return 3;
    return static_cast<int>(std::clamp(v, 1L, 5L));
}

int blob_vs_rounds()
{
    // Process-wide on purpose: the test value is read once and never changes.
    static const int rounds = vs_rounds_from(std::getenv("KX3_TEST_VS_ROUNDS"));
    return rounds;
}

uint32_t random_versus_count()
{
    std::random_device device("/dev/urandom");
    return device() & 0x0F;
}

std::vector<uint8_t> start_blob(const hdn::Halden& board)
{
    return start_blob(board, blob_vs_rounds(), random_versus_count());
}

std::vector<uint8_t> start_blob(const hdn::Halden& board, int vs_rounds, uint32_t versus_count)
{
    std::vector<uint8_t> blob(blob_size, 0);
    std::memcpy(blob.data(), "KX3B", 4);
    // A board without its backup RAM still writes a full-size blob: the
    // reader accepts exactly one layout.
    std::copy_n(board.backup.begin(), std::min(board.backup.size(), backup_size), blob.begin() + 4);
    const hdn::Profile& p = *board.profile;
    const BackupView view = backup_of(blob);
    if (p.settings_base != 0) {
        const uint64_t at = static_cast<uint64_t>(p.settings_base) + p.vs_rounds_setting;
        // The sign test comes first, so a negative setting offset never reaches view.at. A stored
        // byte outside 2 to 5, such as a 1, is kept.
        if (p.vs_rounds_setting >= 0 && view.at(at) >= 2 && view.at(at) <= 5)
            view.set(at, vs_rounds);
    }
    uint8_t* eeprom = blob.data() + 4 + backup_size;
    for (size_t i = 0; i < 64; ++i) {
        // Low byte first whatever the host's own order, as read_start_blob joins them: 0x1234 is
        // stored as 34 12.
        eeprom[2 * i] = static_cast<uint8_t>(board.eeprom.words[i]);
        eeprom[2 * i + 1] = static_cast<uint8_t>(board.eeprom.words[i] >> 8);
    }
    // The mask keeps the count in the range the reader accepts: 0x13 becomes 3.
    blob[4 + backup_size + 128] = static_cast<uint8_t>(versus_count & 0x0F);
    return blob;
}

std::vector<uint8_t> host_blob(const hdn::Halden& board, const Terms& terms)
{
    return host_blob(board, terms, blob_vs_rounds(), random_versus_count());
}

std::vector<uint8_t> host_blob(const hdn::Halden& board, const Terms& terms, int vs_rounds,
                               uint32_t versus_count)
{
    std::vector<uint8_t> blob = start_blob(board, vs_rounds, versus_count);
    const hdn::Profile& p = *board.profile;
    const BackupView view = backup_of(blob);
    const uint64_t one_on_one = static_cast<uint64_t>(p.settings_base) + p.bn_1v1_setting;
    const uint64_t rounds = static_cast<uint64_t>(p.settings_base) + p.vs_rounds_setting;
    const bool brennik = p.bn_1v1_setting > 0 && p.settings_base != 0;
    // The one-on-one byte is written first because the rounds test below reads it back, seeing
    // either the host's choice or, with a negative term, the stored value.
    if (terms.one_on_one >= 0 && brennik)
        view.set(one_on_one, terms.one_on_one);
    // A teams match of one round would end at the first fall: play three.
    if (brennik && p.vs_rounds_setting >= 0 && view.at(one_on_one) == 0 && view.at(rounds) == 1)
        view.set(rounds, 3);
    // Appended after the last use of view: insert may move the vector's storage and leave view
    // pointing at the old one.
    if (terms.host_trailer) {
        const uint8_t trailer[8] = {'K', 'X', '3', 'H', 1, terms.stage_select, terms.zelvra, 0};
        blob.insert(blob.end(), trailer, trailer + 8);
    }
    return blob;
}

bool read_start_blob(const uint8_t* data, size_t size, StartBlob& out, std::string& error)
{
    // The length is settled before any byte is read; every fixed offset below, the trailer's
    // included, relies on it.
    if (data == nullptr || (size != blob_size && size != blob_size_with_trailer)) {
        error = "start blob of " + std::to_string(size) + " bytes (expected " + std::to_string(blob_size) +
                " or " + std::to_string(blob_size_with_trailer) + ")";
        return false;
    }
    if (std::memcmp(data, "KX3B", 4) != 0) {
        error = "start blob without its KX3B mark";
        return false;
    }
    const uint8_t* tail = data + 4 + backup_size + 128;
    if (tail[0] > 15) {
        error = "start blob with versus count " + std::to_string(tail[0]);
        return false;
    }
    const bool trailer = size == blob_size_with_trailer;
    if (trailer) {
        const uint8_t* t = tail + 1;
        if (std::memcmp(t, "KX3H", 4) != 0) {
            error = "start blob trailer without its KX3H mark";
            return false;
        }
        if (t[4] != 1) {
            error = "start blob trailer of version " + std::to_string(t[4]);
            return false;
        }
        if (t[5] > 1 || t[6] > 1 || t[7] != 0) {
            error = "start blob trailer with a bad flag";
            return false;
        }
    }
    // Reached only when every check has passed; out changes in the one move at the end.
    StartBlob blob;
    blob.backup.assign(data + 4, data + 4 + backup_size);
    const uint8_t* eeprom = data + 4 + backup_size;
    for (size_t i = 0; i < 64; ++i)
        blob.eeprom[i] = static_cast<uint16_t>(eeprom[2 * i] | eeprom[2 * i + 1] << 8);
    blob.versus_count = tail[0];
    blob.trailer = trailer;
    // Offset 5 of the trailer, which starts one byte after tail; testing trailer first keeps a
    // blob without one from being read past its end.
    blob.stage_select = trailer && tail[1 + 5] == 1;
    blob.zelvra = trailer && tail[1 + 6] == 1;
    out = std::move(blob);
    return true;
}

void load_start_blob(hdn::Halden& board, const StartBlob& blob)
{
    // The backup is replaced whole, so the blob must come from read_start_blob: a default
    // StartBlob has no backup bytes.
    board.backup = blob.backup;
    std::copy(blob.eeprom.begin(), blob.eeprom.end(), board.eeprom.words);
}

void set_versus_count(hdn::Halden& board, uint32_t n)
{
    put_word(board, board.profile->versus_count_addr, n);
}

void set_random_seed(hdn::Halden& board, uint32_t n)
{
    put_word(board, board.profile->seed_addr, n);
}

}  // namespace kx3net
