/*
 * Keeps and finds named secrets in the desktop's secret service through libsecret, each filed
 * under two string attributes: the store's application and the secret's name. Both calls block
 * until the service answers, and every failure becomes an error whose text begins with
 * secret_store_unavailable_prefix.
 */
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

namespace qb::platform {

namespace {

// One schema for every call, built on first use; the null-named entry ends the attribute list as
// libsecret requires, and the trailing zeros fill its reserved fields.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "com.quillbrace.desktop.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// Takes ownership of `error` and frees it; a null error still yields the prefix followed by
// "unknown failure".
Error failure(GError* error) {
  std::string text(secret_store_unavailable_prefix);
  text += error && error->message ? error->message : "unknown failure";
  if (error) g_error_free(error);
  return make_error(std::move(text));
}

}  // namespace

Result<std::optional<std::string>> SecretStore::lookup(std::string_view name) const {
  const std::string key(name);
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "application",
                                             application_.c_str(), "name", key.c_str(), nullptr);
  if (error) {
    if (found) secret_password_free(found);
    return failure(error);
  }
  // No error and no password means no secret has that name: an empty optional, not a failure.
  if (!found) return std::optional<std::string>{};
  std::string secret(found);
  secret_password_free(found);
  return std::optional<std::string>(std::move(secret));
}

Result<void> SecretStore::store(std::string_view name, std::string_view label,
                                std::string_view secret) const {
  const std::string key(name), title(label), value(secret);
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, title.c_str(),
                                               value.c_str(), nullptr, &error, "application",
                                               application_.c_str(), "name", key.c_str(), nullptr);
  // The call can answer FALSE without setting a GError, which is why failure accepts null.
  if (error || !stored) return failure(error);
  return {};
}

}  // namespace qb::platform
