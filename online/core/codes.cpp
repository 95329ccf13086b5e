// The alphabets of room codes and player names, and the cleaning of a typed
// code: what the lobby hands out and what a player may type agree here.
#include "online/core/codes.h"

namespace online_menu {

// No I, L, O, 0 or 1: a code read aloud or off a screen cannot be mistaken.
const std::string code_alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
const std::string name_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-!?";

std::string clean_code(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (out.size() == 6)
            break;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (code_alphabet.find(c) != std::string::npos && c != '\0')
            out += c;
    }
    return out;
}

}  // namespace online_menu
