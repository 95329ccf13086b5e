#include "host/online/match_cheat.h"

#include <algorithm>

#include "board/halden.h"
#include "network/session/session.h"
#include "online/online.h"

namespace host {

bool online_plays_boss(const Online* online) { return online && online->match().zelvra_rule; }

uint16_t match_cheat_word(Online& online, ZelvraStage& state, int setting, hdn::Halden& board, uint16_t word,
                          const ZelvraReport* report)
{
    const kxnet::Session* session = online.match().session.get();
    if (online.activity().mode != 3 || !session || session->state() != 1)
        return word;
    state.setting = setting;
    const int player = session->host() ? 0 : 1;
    // The words this side has queued that the board has not played yet (the
    // input delay): the cursor moves they carry reach the board before this
    // word does, so they are replayed with it.
    const int queued = int(session->local_inputs().size()) - int(session->frame());
    int event = ZELVRA_NONE, value = 0;
    const uint16_t out =
        zelvra_stage_step(state, board, player, word, std::clamp(queued + 1, 0, 30), false, event, value);
    if (report) {
        if (event != ZELVRA_NONE)
            report_zelvra_stage(*report, event, value);
        share_zelvra_countdown(*report, state);
    }
    return out;
}

}  // namespace host
