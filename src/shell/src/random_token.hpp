#pragma once
// Unguessable per-launch secrets (the bridge's secret, the file server's
// token): hex text of `bytes` random bytes from getrandom(2).

#include <cstddef>
#include <string>

#include "kvo/base/result.hpp"

namespace kvo::shell {

[[nodiscard]] Result<std::string> random_token(std::size_t bytes = 16);

}  // namespace kvo::shell
