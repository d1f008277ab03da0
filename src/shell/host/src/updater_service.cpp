#include "kvo/host/updater_service.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "kvo/base/files.hpp"
#include "kvo/config/identity.hpp"
#include "kvo/config/updater_settings.hpp"
#include "kvo/host/https_client.hpp"
#include "kvo/updater/install.hpp"
#include "kvo/updater/manifest.hpp"
#include "kvo/updater/minisign.hpp"

namespace kvo::shell {
namespace {

namespace fs = std::filesystem;

// Main-thread state: the last offer made, and whether a job is running.
std::optional<updater::UpdateOffer> g_offer;
bool g_busy = false;

// Runs `fn` on the GTK main thread.
void on_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) noexcept -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
}

// Runs `work` on a thread of its own and answers with its result on the
// main thread; the busy mark is cleared before the answer goes.
void run_job(std::function<Result<Json>()> work, std::function<void(Result<Json>)> done) {
    g_busy = true;
    std::thread([work = std::move(work), done = std::move(done)]() mutable {
        Result<Json> result = fail("update failed");
        try {
            result = work();
        } catch (const std::exception& e) {
            result = fail(std::string("update failed: ") + e.what());
        } catch (...) {
        }
        on_main([done = std::move(done), result = std::move(result)]() mutable {
            g_busy = false;
            done(std::move(result));
        });
    }).detach();
}

fs::path running_program() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

Result<updater::UpdateOffer> fetch_offer() {
    const std::string_view endpoint = config::updater_endpoint();
    if (endpoint.empty()) return fail("this build has no update endpoint configured");
    HttpsClient client(config::updater_test_ca_file());
    const std::string text = KVO_TRY(client.get_text(endpoint, updater::kMaxManifestBytes));
    return updater::read_manifest(text);
}

Json offer_json(const updater::UpdateOffer& offer) {
    return Json{{"version", offer.version},
                {"currentVersion", config::kVersion},
                {"notes", offer.notes},
                {"pubDate", offer.pub_date}};
}

// Gathers pieces into Progress events of about a hundredth of the download.
class ProgressEvents {
  public:
    explicit ProgressEvents(UpdaterEvents events) : events_(std::move(events)) {}

    void started(std::optional<std::uint64_t> length) {
        step_ = length ? std::max<std::uint64_t>(*length / 100, 64 * 1024) : 1 << 20;
        Json data = Json::object();
        if (length) data["contentLength"] = *length;
        send(Json{{"event", "Started"}, {"data", std::move(data)}});
    }
    void piece(std::size_t n) {
        pending_ += n;
        if (pending_ >= step_) flush();
    }
    void finished() {
        flush();
        send(Json{{"event", "Finished"}});
    }

  private:
    void flush() {
        if (pending_ == 0) return;
        send(Json{{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
        pending_ = 0;
    }
    void send(Json event) {
        on_main([events = events_, event = std::move(event)] { events(event); });
    }
    UpdaterEvents events_;
    std::uint64_t step_ = 1;
    std::uint64_t pending_ = 0;
};

Result<Json> download_and_install(const updater::UpdateOffer& offer,
                                  const updater::Installation& inst, UpdaterEvents events) {
    const updater::PublicKey key =
        KVO_TRY(updater::parse_public_key_setting(config::updater_public_key()));
    const updater::Signature signature = KVO_TRY(updater::parse_signature_setting(offer.signature));

    // The download lives in an unnamed private file beside the installation:
    // it disappears by itself whatever happens, and is never unpacked
    // before its signature is checked.
    UniqueFd file(::open(inst.root.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!file.valid())
        return fail(std::string("cannot make the download file: ") + std::strerror(errno));

    ProgressEvents progress(std::move(events));
    HttpsClient client(config::updater_test_ca_file());
    KVO_TRY(client.get_to_file(offer.url, file.get(), config::kMaxUpdateArchiveBytes,
                               {.started = [&](auto length) { progress.started(length); },
                                .piece = [&](std::size_t n) { progress.piece(n); }}));
    progress.finished();

    // The manifest is not signed: what was signed must be this very version,
    // for this platform, or an older or foreign release could be installed
    // under a newer name.
    const std::string signed_as = KVO_TRY(updater::verify_file(file.get(), signature, key));
    KVO_TRY_VOID(updater::check_release_comment(signed_as, offer.version));
    if (::lseek(file.get(), 0, SEEK_SET) != 0)
        return fail(std::string("cannot read the download: ") + std::strerror(errno));
    KVO_TRY(updater::install_archive(inst, file.get(), offer.version,
                                     {.max_total_bytes = config::kMaxUpdateTreeBytes,
                                      .max_entries = config::kMaxUpdateTreeEntries}));
    return Json{{"version", offer.version}};
}

}  // namespace

void updater_check(UpdaterAnswer answer) {
    if (g_busy) return answer(fail("an update check or install is already under way"));
    // The worker fills it; the answer, on the main thread after the worker
    // is done with it, keeps it for the install.
    auto found = std::make_shared<std::optional<updater::UpdateOffer>>();
    run_job(
        [found]() -> Result<Json> {
            updater::UpdateOffer offer = KVO_TRY(fetch_offer());
            if (!KVO_TRY(updater::is_newer(offer, config::kVersion))) return Json();
            if (Result<updater::Installation> inst = updater::find_installation(running_program())) {
                // A version that failed to start here is no update: offering
                // it again would download, switch and fall back at every start.
                if (updater::failed_version(*inst, offer.version)) return Json();
                // The offered version is newer than this program, so when it
                // is already the current one the release was labelled with a
                // version its program is not: installing it again would
                // change nothing, and the restart would start this same
                // program, which would be offered it again, for ever.
                if (updater::current_version(*inst) == offer.version)
                    return fail("version " + offer.version +
                                " is already installed and current, yet this program is " +
                                std::string(config::kVersion) + ": not installing it again");
            }
            Json json = offer_json(offer);
            *found = std::move(offer);
            return json;
        },
        [found, answer = std::move(answer)](Result<Json> r) {
            g_offer = std::move(*found);
            answer(std::move(r));
        });
}

void updater_download_and_install(const Json& args, UpdaterEvents events, UpdaterAnswer answer) {
    if (g_busy) return answer(fail("an update check or install is already under way"));
    auto version = args.find("version");
    if (!g_offer || version == args.end() || !version->is_string() ||
        version->get_ref<const std::string&>() != g_offer->version)
        return answer(fail("no such update was offered; check for updates first"));
    // An unrelated copy of the program (a build tree, a system package) has
    // nothing that may be replaced: refuse before downloading.
    Result<updater::Installation> inst = updater::find_installation(running_program());
    if (!inst) return answer(std::unexpected(inst.error()));
    run_job([offer = *g_offer, inst = *inst, events = std::move(events)]() {
        return download_and_install(offer, inst, events);
    },
            std::move(answer));
}

fs::path updater_restart_program(const fs::path& running) {
    Result<updater::Installation> inst = updater::find_installation(running);
    return inst ? updater::restart_program(*inst) : running;
}

void updater_first_frame_shown() {
    static bool seen = false;
    if (std::exchange(seen, true)) return;
    if (!updater::find_installation(running_program())) return;
    g_timeout_add_seconds(
        config::updater_confirm_seconds(),
        [](gpointer) noexcept -> gboolean {
            // Removing the version trees it replaced takes a while: not on
            // the window's thread.
            try {
                std::thread([]() noexcept {
                    try {
                        Result<updater::Installation> inst =
                            updater::find_installation(running_program());
                        if (inst) updater::confirm_version(*inst);
                    } catch (...) {
                    }
                }).detach();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

}  // namespace kvo::shell
