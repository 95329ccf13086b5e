// Connects the picture side (PictureState, drawn by draw_picture and laid out
// by compose_picture) to the renderer choice and the window's shape: the GPU
// 3D's state, check and fall-back, the picture's aspect, its antialiasing
// level and its size. The objects must outlive the picture state's use.
#pragma once
#include <functional>
#include <string>

#include "host/picture/picture.h"
#include "host/picture/renderer_choice.h"
#include "host/picture/window_shape.h"

class R3dGpu;

namespace host {

void link_picture(PictureState& state, RendererChoice& choice, WindowShape& shape, R3dGpu& gpu);

// The screenshot key: the picture composed without the screen filter, read
// back at the picture's rectangle into the data folder's "Screenshots".
bool take_screenshot(PictureState& state, WindowShape& shape, const std::string& data_folder, int& counter,
                     const std::function<void(const std::string&)>& log);

}  // namespace host
