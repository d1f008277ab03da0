#include "kvo/catalog/pragma.hpp"

#include <utility>

#include "statement.hpp"

namespace kvo::db {

// Only speed rests on these settings: a failure to read or set one leaves the
// value as it was.
ScopedPragma::ScopedPragma(Connection& conn, std::string name, std::int64_t value)
    : conn_(conn), name_(std::move(name)) {
    auto get = Statement::prepare(conn_, "PRAGMA " + name_);
    if (!get) return;
    auto row = get->step();
    if (!row || !*row) return;
    auto current = get->integer(0);
    if (!current) return;
    previous_ = *current;
    const std::string set = "PRAGMA " + name_ + " = " + std::to_string(value);
    if (!exec(conn_, set.c_str())) previous_.reset();
}

ScopedPragma::~ScopedPragma() {
    if (!previous_) return;
    const std::string restore = "PRAGMA " + name_ + " = " + std::to_string(*previous_);
    (void)exec(conn_, restore.c_str());
}

}  // namespace kvo::db
