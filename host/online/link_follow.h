// A link handed to the program ("kx3dazura://game/verb/code"), followed once
// the menu is ready: refused while a match runs, sent to the other edition's
// switch when it names that edition, else started through the Online page;
// whatever refuses it is shown as a toast and logged. Main thread only.
#pragma once
#include <functional>
#include <string>

class Online;
class game_menu;
namespace settings {
struct OnlineSettings;
}

namespace host {

struct LinkHooks {
    std::function<void(const std::string&, double)> toast;  // text, seconds
    std::function<void(const std::string&)> log;            // one whole log line
    std::function<void()> open_menu;                        // the menu on the Online page
    std::function<void()> save;                             // the settings changed
};

// Follows the link `text` for the running edition `running_set` ("kx3" or
// "kx3bn"); true when the Online page was asked to carry it out (whether or
// not it could), false when it was refused before.
bool follow_link_text(Online& online, settings::OnlineSettings& settings, game_menu& menu,
                      const std::string& running_set, const std::string& text, const LinkHooks& hooks);

}  // namespace host
