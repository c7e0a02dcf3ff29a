/*
 * Holds the template bodies for arg and optional_arg. Both look the key up only when the request's
 * args are a JSON object and check the member against T with convertible. On a mismatch they build
 * the same invalid-type text from the found value and expected_name<T>. They differ only in how
 * absence and null are treated.
 */
#pragma once
#include <cstdint>
#include <type_traits>

namespace qb::framework {

namespace detail {
std::string json_type_for_error(const Json& value);

template <typename T>
constexpr const char* expected_name() {
  // Only 64- and 32-bit unsigned types are named u64; every other integral type, narrower unsigned
  // ones included, is reported as i64.
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>) return "u64";
  else if constexpr (std::is_integral_v<T>) return "i64";
  else if constexpr (std::is_floating_point_v<T>) return "f64";
  else return "a value";
}

template <typename T>
bool convertible(const Json& value) {
  // An unsigned target also takes a non-negative signed integer, so 3 passes and -1 fails. A
  // floating target takes any number, integers included. Any other T needs an object, and Json
  // accepts everything, null included.
  if constexpr (std::is_same_v<T, Json>) return true;
  else if constexpr (std::is_same_v<T, bool>) return value.is_boolean();
  else if constexpr (std::is_same_v<T, std::string>) return value.is_string();
  else if constexpr (std::is_unsigned_v<T>) return value.is_number_unsigned() ||
                                                   (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  else if constexpr (std::is_integral_v<T>) return value.is_number_integer();
  else if constexpr (std::is_floating_point_v<T>) return value.is_number();
  else return value.is_object();
}
}  // namespace detail

template <typename T>
Result<std::optional<T>> optional_arg(const InvokeRequest& request, std::string_view key) {
  auto found = request.args.is_object() ? request.args.find(std::string(key)) : request.args.end();
  // Null counts as absent for every T except Json, which gets the null itself. In arg, by
  // contrast, a null member is not missing: it fails the type check as invalid type: null.
  if (!request.args.is_object() || found == request.args.end() ||
      (found->is_null() && !std::is_same_v<T, Json>))
    return std::optional<T>{};
  if (!detail::convertible<T>(*found))
    return make_error(invalid_args_text(key, request.name,
                                        "invalid type: " + detail::json_type_for_error(*found) +
                                            ", expected " + detail::expected_name<T>()));
  return std::optional<T>(found->template get<T>());
}

template <typename T>
Result<T> arg(const InvokeRequest& request, std::string_view key) {
  auto found = request.args.is_object() ? request.args.find(std::string(key)) : request.args.end();
  if (!request.args.is_object() || found == request.args.end())
    return make_error(invalid_args_text(key, request.name, missing_key_reason(request.name, key)));
  if (!detail::convertible<T>(*found))
    return make_error(invalid_args_text(key, request.name,
                                        "invalid type: " + detail::json_type_for_error(*found) +
                                            ", expected " + detail::expected_name<T>()));
  return found->template get<T>();
}

}  // namespace qb::framework
