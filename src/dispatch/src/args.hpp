#pragma once
// Taking a command's arguments out of its JSON argument object, by kind.
//
// Every failure names the argument key and the command and gives the reason:
//   invalid args `page` for command `list_catalog_assets`: expected a 64-bit
//   integer, found a floating-point number
// The caller stops at the first failure, so nothing runs on bad input.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/base/json.hpp"
#include "kvo/base/result.hpp"

namespace kvo::dispatch {

class RecordReader;

// The listing's orders, as its commands name them.
inline constexpr std::string_view kSortOrders[] = {"newest", "oldest", "name_asc", "name_desc"};

// Reads the arguments of one call. Holds references: `args` must outlive it.
class ArgReader {
  public:
    ArgReader(std::string_view command, const Json& args) : command_(command), args_(args) {}

    // The key must hold a JSON string of valid UTF-8.
    [[nodiscard]] Result<std::string> string(std::string_view key) const;
    // The key must hold a JSON integer in the signed 64-bit range; numbers
    // written with a fraction or an exponent are refused.
    [[nodiscard]] Result<std::int64_t> integer(std::string_view key) const;
    // A missing key and null both mean absent; otherwise as string().
    [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view key) const;
    // A missing key and null both mean absent; otherwise an array whose every
    // item is a string of valid UTF-8.
    [[nodiscard]] Result<std::optional<std::vector<std::string>>> optional_strings(std::string_view key) const;
    // A missing key and null both mean absent; otherwise as integer().
    [[nodiscard]] Result<std::optional<std::int64_t>> optional_integer(std::string_view key) const;
    // A missing key and null both mean absent; otherwise a string equal to one
    // of `choices`.
    [[nodiscard]] Result<std::optional<std::string>> optional_choice(
        std::string_view key, std::span<const std::string_view> choices) const;
    // A missing key and null both mean absent; otherwise a JSON boolean.
    [[nodiscard]] Result<std::optional<bool>> optional_boolean(std::string_view key) const;
    // The key must hold a JSON object; its fields are read through the reader.
    [[nodiscard]] Result<RecordReader> record(std::string_view key) const;

  private:
    Result<const Json*> require(std::string_view key) const;

    std::string_view command_;
    const Json& args_;
};

// Reads the fields of one record argument. Members it is not asked for are
// ignored. Holds references into the argument object.
class RecordReader {
  public:
    [[nodiscard]] Result<std::string> string(std::string_view field) const;
    // A JSON array whose every item is a string of valid UTF-8.
    [[nodiscard]] Result<std::vector<std::string>> strings(std::string_view field) const;

  private:
    friend class ArgReader;
    RecordReader(std::string_view command, std::string_view key, const Json& object)
        : command_(command), key_(key), object_(object) {}
    Result<const Json*> require(std::string_view field) const;

    std::string_view command_;
    std::string_view key_;
    const Json& object_;
};

// "null", "a boolean", "a floating-point number", ... : how a refused value
// is described in a message.
std::string describe_json_kind(const Json& value);

}  // namespace kvo::dispatch
