#include "kvo/shell/application.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "kvo/config/identity.hpp"
#include "app_scheme.hpp"
#include "automation.hpp"
#include "bridge.hpp"
#include "command_worker.hpp"
#include "job_runner.hpp"
#include "file_server.hpp"
#include "kvo/host/file_drops.hpp"
#include "kvo/host/host_context.hpp"
#include "kvo/host/updater_service.hpp"
#include "navigation_guard.hpp"
#include "kvo/base/secret.hpp"
#include "rendering.hpp"
#include "web_view.hpp"

namespace kvo::shell {
namespace {

constexpr int kFatalStatus = 101;

// Everything the running shell owns. Lives on run()'s stack for the whole
// main loop; signal handlers get a pointer to it.
struct Shell {
    Shell(const config::AppContext& c, ShellOptions o, SetupHook hook)
        : context(c),
          options(o),
          setup(std::move(hook)),
          host(c.data_dir, [this](std::string_view name, const Json& detail) {
              emit_page_event(host.view, name, detail);
          }) {}

    const config::AppContext& context;
    ShellOptions options;
    SetupHook setup;
    GtkApplication* app = nullptr;
    int status = 0;

    HostContext host;
    std::unique_ptr<FileServer> files;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<NavigationGuard> guard;
    std::unique_ptr<CommandWorker> worker;
    std::unique_ptr<JobRunner> jobs;
    std::future<bool> rendering_probe;

    void fatal(const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        status = kFatalStatus;
        if (host.window) gtk_widget_destroy(GTK_WIDGET(host.window));
        g_application_quit(G_APPLICATION(app));
    }
    void activate();
};

// WebKit's user-script patterns cannot name a port: the dev server's
// pattern matches localhost on any port, and the navigation guard keeps the
// top frame on the page's own port.
std::string origin_pattern(const config::Origin& o) {
    return std::string(o.scheme) + "://" + std::string(o.host) + "/*";
}

// Tells the page, before its styles apply, that its layers are composited
// in software: it then draws full-window backdrops without their blur.
void mark_software_rendering(WebKitUserContentManager* ucm, const std::string& pattern) {
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        "document.documentElement.dataset.rendering = 'software';", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
}

// The window and the view take the page's ground before anything is drawn:
// until the web process paints its first frame (a second or more on a busy
// machine) the user would otherwise see the theme's light window and the
// view's default white. The rule is given to this window alone, so native
// dialogs keep following the system's theme.
void paint_ground(GtkWidget* window, WebKitWebView* view, std::string_view colour) {
    const std::string text(colour);
    GdkRGBA rgba;
    if (!gdk_rgba_parse(&rgba, text.c_str())) return;
    webkit_web_view_set_background_color(view, &rgba);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + text + "; background-image: none; }";
    if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                       GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);  // the style context holds it
}

// Tells the updater when the page has been loaded and a frame of it is
// being shown: from then on an installed version counts the time after
// which it confirms that it works.
void watch_first_frame(WebKitWebView* view) {
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) noexcept {
                         if (e != WEBKIT_LOAD_FINISHED) return;
                         gtk_widget_add_tick_callback(
                             GTK_WIDGET(v),
                             [](GtkWidget*, GdkFrameClock*, gpointer) noexcept -> gboolean {
                                 updater_first_frame_shown();
                                 return G_SOURCE_REMOVE;
                             },
                             nullptr, nullptr);
                     }),
                     nullptr);
}

GtkWidget* create_window(Shell& shell, WebKitWebView* view) {
    const config::WindowConfig& w = shell.context.window;
    GtkWidget* window = gtk_application_window_new(shell.app);
    gtk_window_set_title(GTK_WINDOW(window), std::string(w.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), w.decorated);
    // The minimum is the content's size: the view cannot shrink below it.
    gtk_widget_set_size_request(GTK_WIDGET(view), w.min_width, w.min_height);
    paint_ground(window, view, w.background);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (w.maximized) gtk_window_maximize(GTK_WINDOW(window));
    return window;
}

void Shell::activate() {
    auto server = FileServer::start(context.home);
    if (!server) return fatal("error while running the application: " + server.error().message);
    files = std::move(*server);
    auto secret = random_hex(32);
    if (!secret) return fatal("error while running the application: " + secret.error().message);

    WebKitWebContext* web = webkit_web_context_get_default();
    if (!config::kUseDevServer) register_app_scheme(web, context.files);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    bridge = std::make_unique<Bridge>(host, std::move(*secret));
    bridge->install(ucm, origin_pattern(context.page_origin), files->base_url());
    const bool software = rendering_probe.valid() ? rendering_probe.get() : software_rendering();
    if (software) mark_software_rendering(ucm, origin_pattern(context.page_origin));

    if (options.automation) webkit_web_context_set_automation_allowed(web, TRUE);
    WebKitWebView* view = create_web_view(web, ucm, options.automation, software);
    g_object_unref(ucm);  // the view and the bridge hold it
    GtkWidget* window = create_window(*this, view);
    host.window = GTK_WINDOW(window);
    host.view = view;
    if (options.automation) enable_automation(web, view);

    guard = std::make_unique<NavigationGuard>(
        host, NavigationRules{context.page_origin, files->port(), files->token()},
        context.start_url);
    guard->attach();
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) noexcept {
                         auto* shell = static_cast<Shell*>(self);
                         shell->guard.reset();  // the view still exists here
                         shell->host.view = nullptr;
                         shell->host.window = nullptr;
                     }),
                     this);
    // A script's window.close() (or WebDriver closing its session) ends the app.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

    watch_first_frame(view);
    webkit_web_view_load_uri(view, context.start_url.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));

    // The setup hook runs after the window exists and before the page's
    // first call can be handled: calls arrive through this same main loop.
    auto state = setup();
    if (!state) return fatal("error while setting up the application: " + state.error().message);
    worker = std::make_unique<CommandWorker>(std::move(*state));
    bridge->set_worker(worker.get());
    jobs = std::make_unique<JobRunner>(
        [this](const Json& event) { emit_page_event(host.view, "kvo:job-progress", event); });
    bridge->set_jobs(jobs.get());
    if (context.window.file_drops) install_file_drops(host);
}

}  // namespace

int run(const config::AppContext& context, ShellOptions options, SetupHook setup,
        const char* argv0) {
    auto rendering_probe = start_rendering_probe();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "error while running the application: cannot open the display\n");
        return kFatalStatus;
    }
    const std::string id(config::kIdentifier);
    const std::string name(config::kProductName);
    g_set_application_name(name.c_str());
    gtk_window_set_default_icon_name(id.c_str());

    Shell shell(context, options, std::move(setup));
    shell.rendering_probe = std::move(rendering_probe);
    // Not unique: a second start opens a second, independent window, as a
    // plain program would.
    shell.app = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(
        shell.app, "activate", G_CALLBACK(+[](GtkApplication*, gpointer self) noexcept {
            auto* s = static_cast<Shell*>(self);
            try {
                s->activate();
            } catch (const std::exception& e) {
                s->fatal(std::string("error while running the application: ") + e.what());
            } catch (...) {
                s->fatal("error while running the application");
            }
        }),
        &shell);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(shell.app), nullptr, &error)) {
        std::fprintf(stderr, "error while running the application: %s\n",
                     error ? error->message : "cannot register");
        if (error) g_error_free(error);
        g_object_unref(shell.app);
        return kFatalStatus;
    }
    char* args[] = {const_cast<char*>(argv0), nullptr};
    const int loop_status = g_application_run(G_APPLICATION(shell.app), 1, args);
    if (shell.worker) shell.worker->stop();
    shell.jobs.reset();  // cancelled, then waited for
    g_object_unref(shell.app);
    if (shell.status != 0) return shell.status;
    return loop_status;
}

}  // namespace kvo::shell
