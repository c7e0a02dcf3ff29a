#pragma once
// Errors as values: a Result holds either a value or the exact text the page will see.

#include <string>
#include <utility>
#include <variant>

namespace qb {

struct Error {
  std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_).message; }
  Error take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

}  // namespace qb

#define QB_CONCAT_INNER(a, b) a##b
#define QB_CONCAT(a, b) QB_CONCAT_INNER(a, b)

// Returns a failed Result from the enclosing function: `QB_TRY(file.write_all(bytes));`
#define QB_TRY(...)                                                   \
  do {                                                                \
    auto&& _qb_result = (__VA_ARGS__);                                     \
    if (!_qb_result.ok()) return std::move(_qb_result).take_error(); \
  } while (false)

// Declares or assigns `lhs` from a Result's value, or returns its failure:
// `QB_TRY_ASSIGN(auto path, arg<std::string>(request, "path"));`. It is several statements, so
// never the lone body of an `if` without braces.
#define QB_TRY_ASSIGN(lhs, ...) QB_TRY_ASSIGN_IMPL(QB_CONCAT(_qb_result_, __COUNTER__), lhs, __VA_ARGS__)
#define QB_TRY_ASSIGN_IMPL(result, lhs, ...)                   \
  auto result = (__VA_ARGS__);                                    \
  if (!result.ok()) return std::move(result).take_error();     \
  lhs = std::move(result).value()
