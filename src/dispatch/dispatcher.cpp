#include "dispatch/dispatcher.hpp"

#include <exception>
#include <new>

#include "dispatch/command_table.hpp"

namespace kvo::dispatch {

namespace {

Answer run(const Command& command, const Json& args, server::AppState& state) {
    const ArgReader reader(command.name, args);
    Result<Json> result = command.run(reader, state);
    Answer answer;
    if (result) {
        answer.ok = true;
        answer.value = std::move(*result);
    } else {
        answer.message = std::move(result.error().message);
    }
    return answer;
}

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

std::optional<Answer> dispatch(std::string_view name, const Json& args,
                               server::AppState& state) noexcept {
    const Command* command = find_command(name);
    if (command == nullptr) return std::nullopt;
    // Nothing may escape: the callers are the shell's command worker and a
    // tool reading requests. An exception thrown inside a catalogue operation
    // has already poisoned the catalogue lock on its way out of
    // with_connection; later catalogue commands answer "database lock
    // poisoned".
    std::exception_ptr error;
    try {
        return run(*command, args, state);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        Answer answer;
        answer.message = unexpected_message(command->name, error);
        return answer;
    } catch (...) {
    }
    // Building the message failed too (memory is short): a text short enough
    // to need no allocation.
    Answer answer;
    answer.message = "internal error";
    return answer;
}

}  // namespace kvo::dispatch
