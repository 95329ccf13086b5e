// CRT colours: a colour matrix in linear light with the tube's own decoding
// gamma, run as a fragment shader over the composed picture on SDL's GPU
// renderer. Other renderers draw the picture unchanged.
#pragma once
#include <array>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_GPURenderState;
struct SDL_GPUShader;
struct SDL_FRect;

namespace host {

struct CrtPreset {
    const char* name;
    const char* text_id;  // the menu's text id; null for Off
    float gamma;          // decoding gamma; 0: the sRGB curve
    float matrix[3][3];   // rows give output red, green, blue from linear RGB
};

inline constexpr int CRT_PRESETS = 6;
extern const CrtPreset crt_presets[CRT_PRESETS];

// The shader's uniform block (48 bytes): rows m0, m1, m2 of the matrix scaled
// by the brightness, with the decoding gamma in m0's fourth float.
using ColourUniforms = std::array<float, 12>;
ColourUniforms colour_uniforms(int preset, int brightness, int gamma);

struct ColourState {
    SDL_GPURenderState* state = nullptr;
    SDL_GPUShader* shader = nullptr;
    SDL_Renderer* renderer = nullptr;
    bool failed = false;  // this renderer cannot do the pass
    int last_preset = -1;  // -1: nothing uploaded yet
    int last_brightness = 0, last_gamma = 0;
};

// True when the render state exists (or was just made) for `renderer`.
bool crt_colour_state(ColourState& state, SDL_Renderer* renderer);
// Draws `texture` over `dest` through the colour pass; false when drawn plainly.
bool draw_with_colours(ColourState& state, SDL_Renderer* renderer, SDL_Texture* texture, const SDL_FRect* dest,
                       int preset, int brightness, int gamma);
void release_colour_state(ColourState& state);

}  // namespace host
