// The spectating side of the online controller: the parts it owns through
// pointers (the host's feed and snapshot machine, the viewer's replay) and
// what the menus read of the upload.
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
