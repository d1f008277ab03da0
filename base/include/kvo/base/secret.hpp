#pragma once
// Per-launch secrets: unguessable tokens and their comparison.

#include <cstddef>
#include <string>
#include <string_view>

#include "kvo/base/result.hpp"

namespace kvo {

// Lower-case hex text of `bytes` random bytes from getrandom(2).
[[nodiscard]] Result<std::string> random_hex(std::size_t bytes);

// Equal texts, compared in a time that depends only on their lengths, so a
// caller guessing a secret learns nothing from how long a refusal takes.
[[nodiscard]] bool same_secret(std::string_view a, std::string_view b) noexcept;

}  // namespace kvo
