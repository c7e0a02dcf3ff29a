/*
 * Compiles patterns with GLib's GRegex and wraps each one in a non-copyable Regex that
 * unreferences it on destruction.
 */
#include "platform/regex.hpp"

#include <glib.h>

namespace qb::platform {

namespace {

class GlibRegex final : public Regex {
 public:
  explicit GlibRegex(GRegex* regex) : regex_(regex) {}
  ~GlibRegex() override { g_regex_unref(regex_); }
  GlibRegex(const GlibRegex&) = delete;
  GlibRegex& operator=(const GlibRegex&) = delete;

  bool matches(std::string_view text) const override {
    // Passing the size keeps matching within the view, which need not be NUL-terminated.
    return g_regex_match_full(regex_, text.data(), static_cast<gssize>(text.size()), 0,
                              static_cast<GRegexMatchFlags>(0), nullptr, nullptr);
  }

 private:
  GRegex* regex_;
};

}  // namespace

std::unique_ptr<const Regex> Regex::compile(const char* pattern) {
  GError* error = nullptr;
  GRegex* compiled = g_regex_new(pattern, G_REGEX_OPTIMIZE, static_cast<GRegexMatchFlags>(0), &error);
  // A bad pattern gives nullptr, and its error text is dropped.
  if (error != nullptr) g_error_free(error);
  if (compiled == nullptr) return nullptr;
  return std::make_unique<GlibRegex>(compiled);
}

}  // namespace qb::platform
