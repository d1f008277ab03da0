#pragma once
// A connection setting changed for a while: set at construction, put back as
// it was at destruction (left alone when it could not be read or set).

#include <cstdint>
#include <optional>
#include <string>

#include "kvo/catalog/connection.hpp"

namespace kvo::db {

class ScopedPragma {
  public:
    ScopedPragma(Connection& conn, std::string name, std::int64_t value);
    ~ScopedPragma();
    ScopedPragma(const ScopedPragma&) = delete;
    ScopedPragma& operator=(const ScopedPragma&) = delete;

  private:
    Connection& conn_;
    std::string name_;
    std::optional<std::int64_t> previous_;
};

}  // namespace kvo::db
