#pragma once
// The one window of the application. Sizes are logical pixels.

#include <string_view>

namespace kvo::config {

struct WindowConfig {
    std::string_view label;  // the permission table grants to this label
    std::string_view title;
    std::string_view entry;  // the embedded page the window shows
    int width;               // size when not maximized
    int height;
    int min_width;
    int min_height;
    bool maximized;
    bool resizable;
    bool decorated;
    bool file_drops;  // the shell hands dropped files' paths to the page
    // The page's ground ("#rrggbb"): the window and the web view are painted
    // with it until the page's own first frame, so no light surface flashes.
    std::string_view background;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .title = "KVO",
    .entry = "/index.html",
    .width = 1200,
    .height = 800,
    .min_width = 900,
    .min_height = 600,
    .maximized = true,
    .resizable = true,
    .decorated = true,
    .file_drops = true,
    .background = "#0a0c12",
};

}  // namespace kvo::config
