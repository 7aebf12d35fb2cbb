#pragma once
// Errors are values: one line of text, an optional cause and an optional
// system code (a Windows error number or an errno value).

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orlix {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(std::string text, long sys_code) : text_(std::move(text)), code_(sys_code) {}

  // The whole line, causes included, as a user or a log sees it.
  const std::string& Text() const { return text_; }
  // The error this one wraps (the one formatted with %w), if any.
  const Error* Cause() const { return cause_.get(); }
  // The system code of this error itself, not of its causes.
  std::optional<long> SysCode() const { return code_; }
  // A short identifier of what went wrong ("tls.expired", "dns", "timeout")
  // set by the layer that knows, so classifiers need not read the wording.
  const std::string& Kind() const { return kind_; }
  Error WithKind(std::string kind) && {
    kind_ = std::move(kind);
    return std::move(*this);
  }

  // A new error "text" that keeps `cause` for HasSysCode and Cause().
  static Error Wrapping(std::string text, const Error& cause);
  // "prefix" followed by this error's text, keeping this error as the cause.
  Error Prefixed(std::string_view prefix) const;

  bool operator==(const Error& other) const { return text_ == other.text_; }

 private:
  std::string text_;
  std::optional<long> code_;
  std::string kind_;
  std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

// The first system code found walking from `e` through its causes.
std::optional<long> FindSysCode(const Error& e);
// True when `e` or any of its causes carries `code`.
bool HasSysCode(const Error& e, long code);
// The first non-empty Kind() walking from `e` through its causes ("" if none).
std::string FindKind(const Error& e);

}  // namespace orlix
