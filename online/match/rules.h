// The small rules of a match by address and of its in-match cells, kept free
// of the controller so that each can be checked on its own: reading a typed
// address, the host's port, private addresses, the match options that tell
// two versions apart, and the connection cells' stall rate and quality.
#pragma once

#include <string>

#include "ui/tr/tr.h"

namespace online_match {

// The port a match by address uses when the typed address names none.
inline constexpr int default_port = 7700;

// A decimal number read the way atoi reads one (white space, a sign, then
// digits up to the first other character; none gives 0), but a value past
// the int range reads as that end of the range instead of overflowing.
long long read_number(const std::string& text);

// The host's port: the setting (or --port) clamped to 1024..65535.
int host_port(long long setting);

// A typed join address split into its host and port ("[v6]:port",
// "host:port", or a bare host or IPv6 address on the default port). The
// empty line on success; else why it cannot be joined.
tr::line split_join_address(const std::string& text, std::string& host, int& port);

// How a joined address is shown: the host, then ":port" unless the port is
// the default one (an IPv6 host is shown without brackets).
std::string shown_address(const std::string& host, int port);

// A private IPv4 address (10/8, 192.168/16, 172.16/12, 169.254/16).
bool local_address(const std::string& text);

// Whether a version text carries an option as a whole "+" item ("+stage"
// matches "+stage" and "+stage+1v1", never "+stages").
bool has_whole_option(const std::string& version, const std::string& option);

// Why two versions refused each other when only their match options differ;
// the empty line when their bases differ or no listed option tells them apart.
tr::line version_mismatch_line(const std::string& theirs, const std::string& mine);

// The options line of a refusal: the peer's version read out of the
// session's refusal text and held against this side's; the empty line when
// the text names no version or the options do not explain it.
tr::line refusal_options_line(const std::string& refusal, const std::string& mine);

// The in-match cells' stall window: the stall total at its start (ms), its
// start (steady ms; negative before the first) and the rate it measured
// (stalled frames a second).
struct StallWindow {
    double start_total = 0;
    double start_ms = -1;
    double rate = 0;
};

// Moves the window on by the session's stall total at `now_ms`: a new window
// after a gap of more than 3 s or a lower total (a new session); the rate of
// the window once it has run 1 s.
void update_stall_window(StallWindow& w, double total_ms, double now_ms);

// 0 good, 1 fair, 2 poor, from the input delay, the largest recent
// rollback, the interrupted flag and the stall rate.
int connection_quality(int delay, int rollback, bool interrupted, double stall_rate);

// A millisecond figure as shown: rounded half up.
int round_ms(double ms);

}  // namespace online_match
