// Drawing the picture: the newest published frame (or an in-between scene
// of the last two) turned into the textures compose_picture lays out: the 3D
// on the GPU or the CPU, the tile layers, and how the picture is widened.
#pragma once
#include <array>
#include <cstddef>
#include <vector>

#include "host/game/game.h"
#include "host/picture/cpu_picture.h"
#include "host/picture/picture.h"
#include "video/gpu/r3d_gpu.h"

namespace host {

// One picture. `layers_changed`: a new frame was collected (or the textures
// must be filled again), so the layers are analysed and uploaded. `t`: the
// in-between fraction, 0 to 1 (1 = the newest frame itself).
void draw_picture(PictureState& state, bool layers_changed, double t);

// Points the picture at the game's drawing side. Fields the drawing side does
// not publish keep their values.
void point_at(PublishedFrame& frame, Game::Drawing& drawing);

// Draws the 3D through `gpu` (its output, render, error, time and full
// upload); the state fields and the check and fall-back are the owner's.
void use_gpu_renderer(GpuPicture& g, R3dGpu& gpu);

// Uploads w x h words into a streaming texture, row by row with the lock's
// pitch; false (the texture unchanged) when it cannot be locked. `via`, where
// it serves, sends them instead.
bool upload_pixels(SDL_Texture* texture, const uint32_t* pixels, int w, int h, TextureUploads* via = nullptr);

// Copies into `kept` the rows of `pixels` (w x h words) from the first that
// differs from it to the last (all of them when its size differs); gives
// those rows [first, end), first == end when none changed.
std::array<int, 2> keep_changed(const uint32_t* pixels, int w, int h, std::vector<uint32_t>& kept);

// The same for a texture whose content `sent` holds (empty: not known): only
// the rows from the first that changed to the last go, and `sent` follows.
// False when nothing could be sent (`sent` then forgets the content).
bool upload_changed(SDL_Texture* texture, const uint32_t* pixels, int w, int h, std::vector<uint32_t>& sent,
                    TextureUploads* via = nullptr);

// The runs of rows of a w x h picture that hold any pixel with alpha.
std::vector<std::array<int, 2>> drawn_rows(const uint32_t* pixels, int w, int h);

}  // namespace host
