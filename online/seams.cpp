// Stand-ins for the parts of Online that other files of this folder define.
// Each goes when its real definition lands beside its type.
#include "online/online.h"

void OnlinePartDelete::operator()(DropLink* p) const noexcept { (void)p; }

void Online::ended(const tr::line& reason, bool lost)
{
    (void)reason;
    (void)lost;
}
void Online::drop_session() { session.reset(); }
std::string Online::opponent() const { return session ? session->peer_name : std::string(); }
std::string Online::watch_code_text() const
{
    return watch_code.size() == 6 ? watch_code.substr(0, 3) + "-" + watch_code.substr(3) : std::string();
}
void Online::stream_stop() {}
void Online::room2_leave(bool keep_watching)
{
    (void)keep_watching;
    room2.reset();
}
tr::line version_mismatch_line(const std::string& theirs, const std::string& mine)
{
    (void)theirs;
    (void)mine;
    return {};
}
void Online::watch_reset() { spectator.reset(); }
