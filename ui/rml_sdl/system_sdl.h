// The document engine's system interface on SDL3: time, cursors, clipboard
// and on-screen text input for one window.
#pragma once

#include "rml/interfaces.h"

#include <SDL3/SDL.h>

class SystemInterface_SDL : public Rml::SystemInterface {
public:
    explicit SystemInterface_SDL(SDL_Window* window);
    ~SystemInterface_SDL() override;
    SystemInterface_SDL(const SystemInterface_SDL&) = delete;
    SystemInterface_SDL& operator=(const SystemInterface_SDL&) = delete;

    // Seconds since the first call.
    double GetElapsedTime() override;
    // Shows the cursor for a name: "", "move", "pointer", "resize", "cross",
    // "text", "unavailable", and "rmlui-scroll..." as move; other names leave
    // the cursor as it is.
    void SetMouseCursor(const Rml::String& cursor_name) override;
    void SetClipboardText(const Rml::String& text) override;
    void GetClipboardText(Rml::String& text) override;
    void ActivateKeyboard(Rml::Vector2f caret_position, float line_height) override;
    void DeactivateKeyboard() override;

    // The cursor SetMouseCursor would pick (null for "leave as it is").
    SDL_Cursor* CursorFor(const Rml::String& cursor_name) const;

private:
    SDL_Window* window;
    SDL_Cursor* cursor_default = nullptr;
    SDL_Cursor* cursor_move = nullptr;
    SDL_Cursor* cursor_pointer = nullptr;
    SDL_Cursor* cursor_resize = nullptr;
    SDL_Cursor* cursor_cross = nullptr;
    SDL_Cursor* cursor_text = nullptr;
    SDL_Cursor* cursor_unavailable = nullptr;
    Uint64 start = 0, frequency = 0;
};
