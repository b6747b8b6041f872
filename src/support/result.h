#pragma once
// Every operation answers a value or one English sentence. `Result<T>` is std::expected where the
// standard library has it; clang 14 (which builds the fuzz targets) lacks it with libstdc++ 12, so a
// minimal stand-in with the same surface is used there.
#include <string>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
namespace qm {
template <class T> using Result = std::expected<T, std::string>;
using Failure = std::unexpected<std::string>;
}  // namespace qm
#else
#include <optional>
#include <variant>
namespace qm {
struct Failure {
  explicit Failure(std::string e) : text(std::move(e)) {}
  const std::string& error() const { return text; }
  std::string text;
};
template <class T> class Result {
 public:
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Failure> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& v) : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  Result(Failure f) : v_(std::in_place_index<1>, std::move(f.text)) {}
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  std::string& error() { return std::get<1>(v_); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, std::string> v_;
};
template <> class Result<void> {
 public:
  Result() = default;
  Result(Failure f) : e_(std::move(f.text)) {}
  bool has_value() const { return !e_; }
  explicit operator bool() const { return has_value(); }
  const std::string& error() const { return *e_; }

 private:
  std::optional<std::string> e_;
};
}  // namespace qm
#endif

namespace qm {
// The failure with one sentence, for `return fail("The Desktop request is invalid.");`.
inline Failure fail(std::string sentence) { return Failure(std::move(sentence)); }
}  // namespace qm
