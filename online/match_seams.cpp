// Stand-ins for the parts of the match flow that the spectating and Rooms 2
// areas define. Each goes when its real definition lands.
#include <algorithm>

#include "network/websocket.h"
#include "online/online.h"

// The room's view as the seating keeps it; the seating's own file takes these
// over when it lands.
bool Online::room2_moving_on() const
{
    if (!room2 || !room2->in_session)
        return false;
    const Room2& r = *room2;
    if (r.ready_on && !r.ready_you)
        return true;
    bool someone_ready = false;
    for (const Room2Member& m : r.line)
        someone_ready = someone_ready || m.ready;
    if (!someone_ready)
        return false;
    const int d = r.decided_n;
    if (d == r.n)
        return r.phase == "PLAYING" || r.phase == "DECIDED" || r.phase == "READY";
    if (d >= 0 && r.n == d + 1)
        return r.phase == "PLAYING";
    return false;
}

bool Online::room2_unsure(double age_ms)
{
    if (!room2 || room2->test)
        return false;
    Room2& r = *room2;
    if (r.socket && r.socket->state() == 1)
        return false;
    if (!(now_ms - r.state_time_ms > age_ms))
        return false;
    r.poll_next_ms = std::min(r.poll_next_ms, now_ms);
    return true;
}
