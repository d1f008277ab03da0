#include "kvo/dispatch/dispatcher.hpp"

#include <exception>
#include <new>

#include "command_table.hpp"

namespace kvo::dispatch {

namespace {

std::string unexpected_message(std::string_view command, const std::exception_ptr& error) {
    std::string message = "command `" + std::string(command) + "` ";
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return message + "ran out of memory";
    } catch (const std::exception& e) {
        return message + "failed unexpectedly: " + e.what();
    } catch (...) {
    }
    return message + "failed unexpectedly";
}

}  // namespace

std::string unknown_command_message(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

Result<Json> dispatch(std::string_view name, const Json& args, server::AppState& state) noexcept {
    // Nothing may escape: the callers are the shell's command worker and a
    // tool reading requests. An exception thrown inside a catalogue operation
    // has already poisoned the catalogue lock on its way out of
    // with_connection; later catalogue commands answer "database lock
    // poisoned".
    std::exception_ptr error;
    const Command* command = find_command(name);
    try {
        if (command == nullptr) return fail(unknown_command_message(name));
        return command->run(ArgReader(command->name, args), state);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        return fail(command ? unexpected_message(command->name, error)
                            : unexpected_message(name, error));
    } catch (...) {
    }
    // Building the message failed too (memory is short): a text short enough
    // to need no allocation.
    return fail("internal error");
}

}  // namespace kvo::dispatch
