// The spectating side of the online controller: the parts it owns through
// pointers (the host's feed and snapshot machine, the viewer's replay) and
// what the menus read of the upload, and the per-frame work of the match step.
#include <algorithm>

#include "online/online.h"
#include "online/watch_feed.h"
#include "online/watch_snapper.h"
#include "online/watch_spectator.h"

void OnlinePartDelete::operator()(kxnet::watch::Feed* p) const noexcept { delete p; }
// The snapper's destructor stops a packing job that still copies from the
// session's ring before the session can go.
void OnlinePartDelete::operator()(kxnet::watch::Snapper* p) const noexcept { delete p; }
void OnlinePartDelete::operator()(kxnet::watch::Spectator* p) const noexcept { delete p; }

bool Online::feed_running() const { return feed && feed->active && !feed->given_up; }

int32_t Online::feed_watchers() const { return feed ? feed->watchers : -1; }

// Before every session step: a snapshot copy whose ring slot the step could
// write is cancelled and waited for.
void Online::snapper_before_step()
{
    if (snapper && match_.session) snapper->before_step(*match_.session);
}

// Whenever a session starts or is dropped: the packing job lets go of its ring.
void Online::snapper_stop()
{
    if (snapper) snapper->stop();
}

// After a step that ran a frame of the match: the newly confirmed inputs and
// hashes, a snapshot when one is wanted, and the score the next push carries.
void Online::feed_step()
{
    if (!feed || !feed->active || feed->given_up || !match_.session) return;
    feed->take(*match_.session);
    if (snapper) snapper->step(*match_.session, match_.game, feed->start.match, act.now_ms);
    const uint32_t counters[4] = {match_.score.wins[0], match_.score.wins[1], match_.score.versus_rounds[0], match_.score.versus_rounds[1]};
    for (int i = 0; i < 4; ++i) feed->score[size_t(i)] = uint8_t(std::min<uint32_t>(counters[i], 255));
    feed->flags = 0;
}
