#pragma once
// The one error type of the backend and the helpers to pass it up.
//
// Every operation that can fail returns Result<T>: either its value or one
// Error. `code` carries SQLite's extended result code when the error comes
// from SQLite, 0 otherwise; `message` is the text the user may see.

#include <expected>
#include <string>
#include <utility>

namespace kvo {

struct Error {
    std::string message;
    int code = 0;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, int code = 0) {
    return std::unexpected(Error{std::move(message), code});
}

}  // namespace kvo

// KVO_TRY(expr): evaluates a Result; on error returns it from the enclosing
// function, otherwise yields the value. (GCC/Clang statement expression;
// GCC 12's std::expected has no and_then.)
#define KVO_TRY(expr)                                             \
    ({                                                            \
        auto&& kvo_try_result_ = (expr);                          \
        if (!kvo_try_result_)                                     \
            return std::unexpected(std::move(kvo_try_result_.error())); \
        std::move(*kvo_try_result_);                              \
    })

// KVO_TRY_VOID(expr): the same for Result<void>.
#define KVO_TRY_VOID(expr)                                        \
    do {                                                          \
        auto&& kvo_try_result_ = (expr);                          \
        if (!kvo_try_result_)                                     \
            return std::unexpected(std::move(kvo_try_result_.error())); \
    } while (0)
