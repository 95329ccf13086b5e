// Watching's construction, what the menus read of the upload, and the
// per-frame work of the match step.
#include "online/watch/watch.h"

#include <algorithm>

#include "online/watch/send.h"
#include "online/watch/view.h"

namespace online_watch {

Watch::Watch(online_core::Activity& a, online_match::Match& m) : act(a), match(m) {}

// The snapper's destructor stops a packing job that still copies from the
// session's ring; the match, and with it the session, goes after watching.
Watch::~Watch() = default;

std::string Watch::watch_code_text() const
{
    return watch_code.size() == 6 ? watch_code.substr(0, 3) + "-" + watch_code.substr(3) : std::string();
}

bool Watch::feed_running() const { return feed && feed->active && !feed->given_up; }

int32_t Watch::feed_watchers() const { return feed ? feed->watchers : -1; }

// Before every session step: a snapshot copy whose ring slot the step could
// write is cancelled and waited for.
void Watch::snapper_before_step()
{
    if (snapper && match.session) snapper->before_step(*match.session);
}

// Whenever a session starts or is dropped: the packing job lets go of its ring.
void Watch::snapper_stop()
{
    if (snapper) snapper->stop();
}

// After a step that ran a frame of the match: the newly confirmed inputs and
// hashes, a snapshot when one is wanted, and the score the next push carries.
void Watch::feed_step()
{
    if (!feed || !feed->active || feed->given_up || !match.session) return;
    feed->take(*match.session);
    if (snapper) snapper->step(*match.session, match.game, feed->start.match, act.now_ms);
    const kx3net::Score& score = match.score;
    const uint32_t counters[4] = {score.wins[0], score.wins[1], score.versus_rounds[0], score.versus_rounds[1]};
    for (int i = 0; i < 4; ++i) feed->score[size_t(i)] = uint8_t(std::min<uint32_t>(counters[i], 255));
    feed->flags = 0;
}

void Watch::match_began()
{
    watch_count = -1;
    watch_count_ms = act.now_ms + 3000;
    if (match.hosting && !watch_code.empty())
        feed_begin();
}

}  // namespace online_watch
