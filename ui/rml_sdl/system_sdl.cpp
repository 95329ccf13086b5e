/*
 * Serves the document engine's requests for time, cursors, clipboard and text input through SDL.
 * The cursors are created once in the constructor, looked up by name in CursorFor and destroyed
 * with the object. The clock starts at its first reading, and the keyboard methods do nothing
 * without a window.
 */
#include "ui/rml_sdl/system_sdl.h"

#include <algorithm>
#include <cmath>
#include <climits>

SystemInterface_SDL::SystemInterface_SDL(SDL_Window* w) : window(w) {
    // Only logs: construction goes on, and the null window is checked again in the keyboard
    // methods.
    if (!window) Rml::Log::Message(Rml::Log::LT_ASSERT, "Please provide a valid SDL window to the SDL system interface");
    cursor_default = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_DEFAULT);
    cursor_move = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_MOVE);
    cursor_pointer = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_POINTER);
    cursor_resize = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NWSE_RESIZE);
    cursor_cross = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    cursor_text = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_TEXT);
    cursor_unavailable = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NOT_ALLOWED);
}

SystemInterface_SDL::~SystemInterface_SDL() {
    for (SDL_Cursor* c : {cursor_default, cursor_move, cursor_pointer, cursor_resize, cursor_cross, cursor_text, cursor_unavailable})
        if (c) SDL_DestroyCursor(c);
}

double SystemInterface_SDL::GetElapsedTime() {
    // A frequency of 0 marks the clock as not started, so the first call returns a value close to
    // zero.
    if (frequency == 0) {
        start = SDL_GetPerformanceCounter();
        frequency = SDL_GetPerformanceFrequency();
    }
    return double(SDL_GetPerformanceCounter() - start) / double(frequency);
}

SDL_Cursor* SystemInterface_SDL::CursorFor(const Rml::String& name) const {
    if (name.empty()) return cursor_default;
    // rfind with position 0 tests only the start of the name, so it acts as a prefix check.
    if (name == "move" || name.rfind("rmlui-scroll", 0) == 0) return cursor_move;
    if (name == "pointer") return cursor_pointer;
    if (name == "resize") return cursor_resize;
    if (name == "cross") return cursor_cross;
    if (name == "text") return cursor_text;
    if (name == "unavailable") return cursor_unavailable;
    return nullptr;
}

void SystemInterface_SDL::SetMouseCursor(const Rml::String& name) {
    // Null covers both an unknown name and a cursor SDL could not create; either way the current
    // one stays.
    if (SDL_Cursor* c = CursorFor(name)) SDL_SetCursor(c);
}

void SystemInterface_SDL::SetClipboardText(const Rml::String& text) { SDL_SetClipboardText(text.c_str()); }

void SystemInterface_SDL::GetClipboardText(Rml::String& text) {
    char* raw = SDL_GetClipboardText();
    text = raw ? raw : "";
    // SDL allocates the text, so it is freed here after the copy; SDL_free accepts null.
    SDL_free(raw);
}

namespace {
// Converting a float outside int's range is undefined, so NaN and infinities become 0 and the rest
// is limited to about 2^30 either way.
int to_int(float v) {
    if (!std::isfinite(v)) return 0;
    return int(std::clamp(v, float(INT_MIN / 2), float(INT_MAX / 2)));
}
} // namespace

void SystemInterface_SDL::ActivateKeyboard(Rml::Vector2f caret, float line_height) {
    if (!window) return;
    // The area is one pixel wide at the caret and is set before input starts, so an input method
    // can place itself by it from the outset.
    SDL_Rect r{to_int(caret.x), to_int(caret.y), 1, to_int(line_height)};
    SDL_SetTextInputArea(window, &r, 0);
    SDL_StartTextInput(window);
}

void SystemInterface_SDL::DeactivateKeyboard() {
    if (window) SDL_StopTextInput(window);
}
