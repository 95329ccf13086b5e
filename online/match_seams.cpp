// Stand-ins for the parts of the match flow that the spectating and Rooms 2
// areas define. Each goes when its real definition lands.
#include "online/online.h"

void Online::room2_session_ended() {}
void Online::room2_next_cell(game_menu::net_cells&) const {}
bool Online::watch_cells(game_menu::net_cells&) { return false; }
