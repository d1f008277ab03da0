// Placeholder until the host services land: every operation is refused.
#include "shell/host_services.hpp"

namespace kvo::shell {

std::optional<std::string> check_permission(std::string_view op, const Json&) {
    return "host operation not allowed: " + std::string(op);
}

void run_host_operation(HostContext&, std::string_view op, const Json&, HostReply reply) {
    reply(false, Json("host operation not allowed: " + std::string(op)));
}

}  // namespace kvo::shell
