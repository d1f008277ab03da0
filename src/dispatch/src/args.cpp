/*
 * Reads and checks a command's JSON arguments. ArgReader looks keys up in the argument object and
 * refuses a non-object argument set, a missing required key, a value of the wrong type, or text
 * that is not valid UTF-8, each with one message naming the key and the command. The optional
 * readers treat an absent key and a null value alike as no value. record hands a nested object to
 * a RecordReader, whose field readers check the same way and report failures under the outer key.
 * Every failure is built by arg_failure.
 */
#include "args.hpp"

#include <cmath>
#include <limits>

#include "kvo/base/text.hpp"

namespace kvo::dispatch {

namespace {

// Every argument failure reads "invalid args `<key>` for command `<command>`: <reason>", for
// example "invalid args `limit` for command `list`: missing required key".
std::unexpected<Error> arg_failure(std::string_view command, std::string_view key,
                                   std::string_view reason) {
    std::string message = "invalid args `";
    message.append(key).append("` for command `").append(command).append("`: ").append(reason);
    return fail(std::move(message));
}

// The reason a value is not a string, or nullopt when it is a good one.
std::optional<std::string> string_problem(const Json& value) {
    // The type is checked before the encoding, so a number reports its kind and never a UTF-8
    // problem.
    if (!value.is_string()) return "expected a string, found " + describe_json_kind(value);
    if (!is_valid_utf8(value.get_ref<const std::string&>()))
        return std::string("expected a string, found text that is not valid UTF-8");
    return std::nullopt;
}

// Gives nullptr both for a non-object and for an absent key; callers that must tell these apart
// test is_object first.
const Json* find_member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(name));
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

// Phrases read after "found", as in "expected a string, found an integer"; a discarded value reads
// "no value".
std::string describe_json_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "a boolean";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "an integer";
        case Json::value_t::number_float:
            return "a floating-point number";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "an object";
        case Json::value_t::binary:
            return "binary data";
        case Json::value_t::discarded:
            break;
    }
    return "no value";
}

Result<const Json*> ArgReader::require(std::string_view key) const {
    // Arguments that are not an object fail on the first key asked for, naming that key.
    if (!args_.is_object()) {
        return arg_failure(
            command_, key,
            "the arguments must be a JSON object, found " + describe_json_kind(args_));
    }
    const Json* value = find_member(args_, key);
    if (value == nullptr) return arg_failure(command_, key, "missing required key");
    return value;
}

Result<std::string> ArgReader::string(std::string_view key) const {
    const Json* value = KVO_TRY(require(key));
    if (auto problem = string_problem(*value)) return arg_failure(command_, key, *problem);
    return value->get<std::string>();
}

// Only JSON integers are accepted: 3.0 parses as a floating-point number and is refused.
Result<std::int64_t> ArgReader::integer(std::string_view key) const {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const Json* value = KVO_TRY(require(key));
    switch (value->type()) {
        case Json::value_t::number_integer:
            return value->get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            // The parser keeps every non-negative integer unsigned.
            const auto n = value->get<std::uint64_t>();
            // Values from 2^63 up, such as 9223372036854775808, are refused rather than wrapped to
            // negative.
            if (n <= static_cast<std::uint64_t>(kMax)) return static_cast<std::int64_t>(n);
            return arg_failure(command_, key,
                               "expected a 64-bit integer, found an integer above "
                               "9223372036854775807");
        }
        case Json::value_t::number_float: {
            // An integer below -9223372036854775808 reaches us only as the
            // parser's floating-point number, rounded (the nearest double of
            // -9223372036854775809 is -2^63 itself); say so when that is likely.
            const double d = value->get<double>();
            // 0x1p63 is 2^63. A whole number at or beyond ±2^63, such as 1e19, is reported as out
            // of range; 1e3 is whole and in range yet still refused as a floating-point number.
            if (std::isfinite(d) && std::trunc(d) == d && (d >= 0x1p63 || d <= -0x1p63)) {
                return arg_failure(command_, key,
                                   "expected a 64-bit integer, found a number outside "
                                   "the 64-bit integer range");
            }
            return arg_failure(command_, key,
                               "expected a 64-bit integer, found a floating-point number");
        }
        default:
            return arg_failure(command_, key,
                               "expected a 64-bit integer, found " + describe_json_kind(*value));
    }
}

Result<std::optional<std::string>> ArgReader::optional_string(std::string_view key) const {
    // A non-object argument set fails even for an optional key, with require's message; an object
    // merely lacking the key gives no value.
    if (!args_.is_object()) KVO_TRY_VOID(require(key));  // fails with the reason
    const Json* value = find_member(args_, key);
    if (value == nullptr || value->is_null()) return std::optional<std::string>{};
    // The reason is worded "a string or null" here, unlike the required reader's "a string".
    if (auto problem = string_problem(*value)) {
        return arg_failure(command_, key,
                           "expected a string or null, found " +
                               (value->is_string() ? std::string("text that is not valid UTF-8")
                                                   : describe_json_kind(*value)));
    }
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<std::vector<std::string>>> ArgReader::optional_strings(std::string_view key) const {
    using Strings = std::optional<std::vector<std::string>>;
    if (!args_.is_object()) KVO_TRY_VOID(require(key));  // fails with the reason
    const Json* value = find_member(args_, key);
    if (value == nullptr || value->is_null()) return Strings{};
    if (!value->is_array())
        return arg_failure(command_, key, "expected an array of strings or null, found " + describe_json_kind(*value));
    std::vector<std::string> items;
    items.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i) {
        // The first bad item stops the read, numbered from zero: ["a", 3] gives "item 1: expected
        // a string, found an integer".
        if (auto problem = string_problem((*value)[i]))
            return arg_failure(command_, key, "item " + std::to_string(i) + ": " + *problem);
        items.push_back((*value)[i].get<std::string>());
    }
    return Strings(std::move(items));
}

Result<std::optional<std::int64_t>> ArgReader::optional_integer(std::string_view key) const {
    if (!args_.is_object()) KVO_TRY_VOID(require(key));  // fails with the reason
    const Json* value = find_member(args_, key);
    if (value == nullptr || value->is_null()) return std::optional<std::int64_t>{};
    // Goes back through integer(key), so range and type messages match those of a required
    // integer.
    return std::optional<std::int64_t>(KVO_TRY(integer(key)));
}

Result<std::optional<std::string>> ArgReader::optional_choice(
    std::string_view key, std::span<const std::string_view> choices) const {
    auto value = KVO_TRY(optional_string(key));
    // Absent or null passes as no value without being checked against the choices.
    if (!value) return value;
    for (std::string_view choice : choices)
        if (*value == choice) return value;
    // Matching is exact and case-sensitive; choices "asc" and "desc" give the reason: expected one
    // of "asc", "desc".
    std::string reason = "expected one of ";
    for (std::size_t i = 0; i < choices.size(); ++i)
        reason.append(i ? ", \"" : "\"").append(choices[i]).append("\"");
    return arg_failure(command_, key, reason);
}

Result<std::optional<bool>> ArgReader::optional_boolean(std::string_view key) const {
    if (!args_.is_object()) KVO_TRY_VOID(require(key));  // fails with the reason
    const Json* value = find_member(args_, key);
    if (value == nullptr || value->is_null()) return std::optional<bool>{};
    if (!value->is_boolean())
        return arg_failure(command_, key, "expected a boolean or null, found " + describe_json_kind(*value));
    return std::optional<bool>(value->get<bool>());
}

// A present non-object, null included, is refused here, so a RecordReader always starts from an
// object.
Result<RecordReader> ArgReader::record(std::string_view key) const {
    const Json* value = KVO_TRY(require(key));
    if (!value->is_object())
        return arg_failure(command_, key,
                           "expected an object, found " + describe_json_kind(*value));
    return RecordReader(command_, key, *value);
}

// A missing field is reported under the outer key: "invalid args `filter` for command `c`: missing
// field `name`".
Result<const Json*> RecordReader::require(std::string_view field) const {
    const Json* value = find_member(object_, field);
    if (value == nullptr) {
        return arg_failure(command_, key_, "missing field `" + std::string(field) + "`");
    }
    return value;
}

Result<std::string> RecordReader::string(std::string_view field) const {
    const Json* value = KVO_TRY(require(field));
    if (auto problem = string_problem(*value))
        return arg_failure(command_, key_, "field `" + std::string(field) + "`: " + *problem);
    return value->get<std::string>();
}

// Unlike ArgReader::optional_strings, null or absence is refused: the field must be an array whose
// items are all valid strings.
Result<std::vector<std::string>> RecordReader::strings(std::string_view field) const {
    const Json* value = KVO_TRY(require(field));
    if (!value->is_array()) {
        return arg_failure(command_, key_,
                           "field `" + std::string(field) +
                               "`: expected an array of strings, found " +
                               describe_json_kind(*value));
    }
    std::vector<std::string> items;
    items.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i) {
        const Json& item = (*value)[i];
        if (auto problem = string_problem(item)) {
            return arg_failure(
                command_, key_,
                "field `" + std::string(field) + "`: item " + std::to_string(i) + ": " + *problem);
        }
        items.push_back(item.get<std::string>());
    }
    return items;
}

}  // namespace kvo::dispatch
