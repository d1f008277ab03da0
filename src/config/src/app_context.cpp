/*
 * Builds the read-only context from the fixed window and origin constants plus the environment:
 * the home folder from $HOME or the password database, the data folder from $XDG_DATA_HOME or
 * ~/.local/share. Fails when no absolute home is found or, in a built program, when the entry page
 * is absent from the table.
 */
#include "kvo/config/app_context.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "kvo/config/identity.hpp"

namespace kvo::config {
namespace {

// Only absolute paths count: a relative $HOME falls through to the password entry, and empty means
// neither gave one.
std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return {};
}

std::string data_folder(const std::string& home) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as with $HOME.
    std::string base = (xdg && xdg[0] == '/') ? std::string(xdg) : home + "/.local/share";
    return base + "/" + std::string(kIdentifier);
}

}  // namespace

Result<AppContext> build_app_context(std::span<const EmbeddedFile> files) {
    AppContext ctx;
    ctx.window = kMainWindow;
    ctx.page_origin = kPageOrigin;
    ctx.start_url = std::string(kPageBaseUrl) + std::string(kMainWindow.entry);
    ctx.home = home_folder();
    if (ctx.home.empty()) return fail("the home folder is unknown");
    // Without trailing slashes the whole-component comparison stays simple.
    while (ctx.home.size() > 1 && ctx.home.back() == '/') ctx.home.pop_back();
    ctx.data_dir = data_folder(ctx.home);
    ctx.files = files;
    // The dev server serves the page, so the table may be empty there.
    if constexpr (!kUseDevServer) {
        if (!find_embedded_file(files, kMainWindow.entry))
            return fail("the page's entry " + std::string(kMainWindow.entry) +
                        " is missing from the embedded files");
    }
    return ctx;
}

}  // namespace kvo::config
