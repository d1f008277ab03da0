/*
 * Tests is_software_renderer by renderer name. Known software rasterisers match in any letter
 * case, hardware driver names do not match even when they mention LLVM, and an empty name is not
 * software.
 */
#include "rendering.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Rendering, SoftwareRasterisersByRendererName) {
    struct Case {
        const char* renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"Mesa llvmpipe", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI swrast", true},
        {"Google SwiftShader", true},
        {"LLVMPIPE", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(kvo::shell::is_software_renderer(c.renderer), c.software) << c.renderer;
}

}  // namespace
