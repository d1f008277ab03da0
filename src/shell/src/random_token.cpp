/*
 * Fills `bytes` bytes from getrandom, retrying on EINTR and on short reads, and returns them as
 * lowercase hex, two characters per byte.
 */
#include "random_token.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kvo::shell {

Result<std::string> random_token(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("no random bytes: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (const unsigned char c : raw) {
        // High nibble first: byte 0xa7 gives "a7". The default 16 bytes give 32 characters, and 0
        // bytes give an empty string.
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

}  // namespace kvo::shell
