// The cover of a 3D model: rendered offscreen, framed on its bounds.

#include "kvo/covers/maker.hpp"
#include "kvo/render3d/render_model.hpp"
#include "media.hpp"

namespace kvo::covers {

Result<codec::Image> render_model_picture(int, const std::string& path) {
    // The renderer reads the model by its name: its material and texture
    // files lie beside it, and it opens nothing outside that folder.
    return render3d::render_model(path);
}

Result<std::vector<std::uint8_t>> model_cover(int fd, const std::string& path) {
    return cover_of_image(KVO_TRY(render_model_picture(fd, path)));
}

}  // namespace kvo::covers
