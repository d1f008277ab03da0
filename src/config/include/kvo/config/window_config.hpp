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
};

}  // namespace kvo::config
