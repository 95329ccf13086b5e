/*
 * Ties a picture state to the GPU 3D through pointers and callbacks. The GPU picture gets the
 * addresses of the renderer choice's own state fields, so both sides read and write one copy. The
 * callbacks capture references and ask the choice and the shape afresh at each call, so a changed
 * setting needs no new linking.
 */
#include "host/picture/picture_link.h"

#include "host/picture/compose.h"
#include "host/picture/cpu_picture.h"
#include "host/picture/draw_picture.h"
#include "host/picture/screenshot.h"
#include "video/gpu/r3d_gpu.h"

namespace host {

void link_picture(PictureState& state, RendererChoice& choice, WindowShape& shape, R3dGpu& gpu)
{
    state.pool = picture_pool();
    // The raster borrows the pool through a plain pointer; `state.pool` must keep it alive while
    // the raster uses it.
    if (state.pool)
        state.raster.pool = state.pool.get();
    GpuPicture& g = state.gpu;
    use_gpu_renderer(g, gpu);
    Gpu3dState& s = choice.state;
    g.on = &s.on;
    g.trusted = &s.trusted;
    g.next_check = &s.next_check;
    g.gpu_ms = &s.gpu_ms;
    g.output = &s.output;
    g.output_width = &s.output_width;
    g.output_height = &s.output_height;
    g.output_level = &s.output_level;
    g.check = [&state, &choice](const video::Scene& scene) {
        // A missing or an empty texture both reach the check as null.
        const uint16_t* texture =
            state.frame.texture && !state.frame.texture->empty() ? state.frame.texture->data() : nullptr;
        return choice.gpu_check(scene, state.raster, texture, state.picture_number);
    };
    g.fallback = [&choice](const std::string& reason, bool remember) { choice.gpu_fallback(reason, remember); };
    state.picture_aspect = [&shape] { return shape.picture_aspect(); };
    state.antialiasing_level = [&shape] { return shape.antialiasing_level(); };
    state.size_picture = [&state, &shape] {
        // Composing on the CPU sizes only the raster, touches no texture and reports success.
        if (state.compose_on_cpu) {
            size_raster(shape, state.raster);
            return true;
        }
        return size_picture(shape, state.renderer, state.raster, state.picture_texture);
    };
}

bool take_screenshot(PictureState& state, WindowShape& shape, const std::string& data_folder, int& counter,
                     const std::function<void(const std::string&)>& log)
{
    // The different argument list selects another overload, so this is no recursion.
    return take_screenshot(state.renderer, data_folder, counter, shape.picture_aspect(),
                           [&state] { compose_picture(state, false); }, log);
}

}  // namespace host
