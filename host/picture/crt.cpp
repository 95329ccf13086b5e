/*
 * Passes the composed picture through a fragment shader on SDL's GPU renderer, with a preset's
 * colour matrix, a brightness and a decoding gamma. draw_with_colours is the way in: it has
 * crt_colour_state make the shader and render state at first need, then sends uniforms when a
 * setting differs from the last ones sent. ColourState holds all of this for one renderer, a
 * failure included, so the reason is printed once and later pictures are drawn plainly.
 * release_colour_state needs that renderer still alive, as it gets the GPU device from it.
 */
#include "host/picture/crt.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "host/picture/crt_colour.spv.h"

namespace host {

// Phosphor and white-point corrections of real tubes and broadcast standards,
// as matrices on linear RGB.
const CrtPreset crt_presets[CRT_PRESETS] = {
    {"Off", nullptr, 0, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {"Marrik arcade (ARI, 9300 K)", "CRT_MARRIK", 2.5f,
     {{1.3272128f, -0.3802109f, -0.1003608f}, {-0.0241849f, 0.9544506f, 0.0807359f},
      {-0.0239586f, -0.0409736f, 1.4076564f}}},
    {"Sony PVM-20M2U (9300 K)", "CRT_SONY", 2.25f,
     {{0.9241392f, -0.0690701f, -0.0084279f}, {0.0231962f, 0.9729222f, 0.0148832f},
      {-0.0054876f, 0.0098221f, 1.3383898f}}},
    {"BT.601 NTSC (9300 K, Japan)", "CRT_NTSC_JP", 0,
     {{0.7822491f, 0.0506169f, 0.0137752f}, {0.0147969f, 0.9741745f, 0.0220302f},
      {-0.0013501f, -0.0044077f, 1.348482f}}},
    {"BT.601 NTSC (6500 K, US)", "CRT_NTSC_US", 0,
     {{0.9395421f, 0.0501814f, 0.0102766f}, {0.0177722f, 0.9657929f, 0.0164349f},
      {-0.0016216f, -0.0043697f, 1.0059913f}}},
    {"BT.601 PAL (6500 K, Europe, Australia)", "CRT_PAL", 0,
     {{1.0440432f, -0.0440432f, 0}, {0, 1, 0}, {0, 0.0117934f, 0.9882066f}}},
};

// Takes brightness and gamma as percentages, 100 being neutral; gamma must be above 0, as it is
// divided by. A brightness of 50 scales the matrix by 0.5 to the power 2.2, about 0.22.
ColourUniforms colour_uniforms(int preset, int brightness, int gamma)
{
    if (preset < 0 || preset >= CRT_PRESETS)
        preset = 0;
    const CrtPreset& p = crt_presets[preset];
    // Brightness scales light, so it is raised to the display's gamma.
    const float f = std::pow(brightness / 100.0f, 2.2f);
    // Zeroed first: the loop fills three floats of each row of four, and the fourths of the last
    // two rows stay 0.
    ColourUniforms u{};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            u[size_t(row * 4 + col)] = p.matrix[row][col] * f;
    // At 100 the preset's own gamma goes through, 0 (the sRGB curve) included. Otherwise it is
    // divided: 2.5 at 125 gives 2.0. A 0 cannot be scaled, so 2.2 takes its place, and 110 then
    // gives 2.0.
    u[3] = gamma == 100 ? p.gamma : (p.gamma > 0 ? p.gamma : 2.2f) / (gamma / 100.0f);
    return u;
}

namespace {

void log_unable(const char* why)
{
    std::fprintf(stderr, "CRT colours, brightness and gamma: not on this renderer (%s)\n", why);
}

}  // namespace

bool crt_colour_state(ColourState& state, SDL_Renderer* renderer)
{
    if (state.state && state.renderer == renderer)
        return true;
    if (state.renderer != renderer) {
        // Another renderer: what was made belongs to the old one.
        state = ColourState{};
    } else if (state.failed) {
        return false;
    }
    // Noted before the attempts, so a failure below counts for this renderer and the next call
    // returns early.
    state.renderer = renderer;
    SDL_GPUDevice* device = renderer ? SDL_GetGPURendererDevice(renderer) : nullptr;
    if (!device) {
        log_unable("SDL's GPU renderer only");
        state.failed = true;
        return false;
    }
    if (!state.shader) {
        const SDL_GPUShaderFormat formats = SDL_GetGPUShaderFormats(device);
        if (!(formats & SDL_GPU_SHADERFORMAT_SPIRV)) {
            // Only the SPIR-V form is built here; DXIL and Metal belong to
            // the other platforms' builds.
            log_unable("no SPIR-V shaders on this device");
            state.failed = true;
            return false;
        }
        SDL_GPUShaderCreateInfo info{};
        info.code = reinterpret_cast<const Uint8*>(crt_colour_spv);
        info.code_size = sizeof crt_colour_spv;
        info.entrypoint = "main";
        info.format = SDL_GPU_SHADERFORMAT_SPIRV;
        info.stage = SDL_GPU_SHADERSTAGE_FRAGMENT;
        // One sampler and one uniform buffer; draw_with_colours fills that buffer as slot 0.
        info.num_samplers = 1;
        info.num_uniform_buffers = 1;
        state.shader = SDL_CreateGPUShader(device, &info);
    }
    // Without a shader this is skipped, and the test below reports SDL's error for either failure.
    if (state.shader) {
        SDL_GPURenderStateCreateInfo info{};
        info.fragment_shader = state.shader;
        state.state = SDL_CreateGPURenderState(renderer, &info);
    }
    if (!state.state) {
        log_unable(SDL_GetError());
        state.failed = true;
        return false;
    }
    return true;
}

bool draw_with_colours(ColourState& state, SDL_Renderer* renderer, SDL_Texture* texture, const SDL_FRect* dest,
                       int preset, int brightness, int gamma)
{
    if (preset < 0 || preset >= CRT_PRESETS)
        preset = 0;
    // Neutral settings are tested first, so no shader is made until a setting asks for one.
    if ((brightness == 100 && gamma == 100 && preset <= 0) || !crt_colour_state(state, renderer)) {
        SDL_RenderTexture(renderer, texture, nullptr, dest);
        return false;
    }
    // A fresh state's last_preset of -1 matches no preset in range, so its first draw uploads.
    if (preset != state.last_preset || brightness != state.last_brightness || gamma != state.last_gamma) {
        const ColourUniforms u = colour_uniforms(preset, brightness, gamma);
        SDL_SetGPURenderStateFragmentUniforms(state.state, 0, u.data(), sizeof u);
        state.last_preset = preset;
        state.last_brightness = brightness;
        state.last_gamma = gamma;
    }
    SDL_SetGPURenderState(renderer, state.state);
    SDL_RenderTexture(renderer, texture, nullptr, dest);
    // Back to the default state, or the renderer's later draws would go through the shader too.
    SDL_SetGPURenderState(renderer, nullptr);
    return true;
}

void release_colour_state(ColourState& state)
{
    // The render state uses the shader, so it goes first.
    if (state.state)
        SDL_DestroyGPURenderState(state.state);
    if (state.shader && state.renderer) {
        if (SDL_GPUDevice* device = SDL_GetGPURendererDevice(state.renderer))
            SDL_ReleaseGPUShader(device, state.shader);
    }
    state = ColourState{};
}

}  // namespace host
