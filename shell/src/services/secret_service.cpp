/*
 * Serves the two "secret" commands: each reads its "text" argument on the calling thread, then
 * runs protect or unprotect on a runtime worker and answers through the call's responder with the
 * command's result. Both get the account key from user_key, which keeps it in the service under a
 * mutex once it has been found or made, and hand it to seal_text or open_text. The credential
 * store is either injected or made in setup from the app identifier, so without an injected store
 * setup has to run before any command.
 */
#include "services/secret_service.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "framework/app_handle.hpp"
#include "framework/args.hpp"
#include "framework/command_table.hpp"
#include "platform/random.hpp"
#include "services/secret_cipher.hpp"

namespace qb::services {

namespace {

// The entry under which the base64 key is kept; key_label is the readable label stored with it.
constexpr std::string_view key_name = "protection-key";
constexpr std::string_view key_label = "quillBrace Desktop protection key";

constexpr std::string_view no_key_text =
    "the protected text cannot be read: no key is stored for this account";
constexpr std::string_view damaged_key_text = "the key in the secret store is damaged";

class SecretService final : public framework::TableService<SecretService>,
                            public std::enable_shared_from_this<SecretService> {
 public:
  explicit SecretService(std::shared_ptr<const platform::SecretStore> store)
      : store_(std::move(store)) {}

  std::string_view name() const override { return "secret"; }

  Result<void> setup(framework::AppHandle& app) override {
    QB_TRY(TableService::setup(app));
    // An injected store is kept as is; only a missing one is made for this application's
    // identifier.
    if (!store_) store_ = std::make_shared<const platform::SecretStore>(app.identifier());
    return {};
  }

  static const framework::CommandTable<SecretService>& commands() {
    static const framework::CommandTable<SecretService> table{
        {"protect", &SecretService::on_worker<&SecretService::protect>},
        {"unprotect", &SecretService::on_worker<&SecretService::unprotect>},
    };
    return table;
  }

 private:
  // The credential store answers over the session bus: never on the main loop.
  template <Result<std::string> (SecretService::*command)(const std::string&)>
  Result<void> on_worker(framework::InvokeCall& call) {
    QB_TRY_ASSIGN(auto text, framework::arg<std::string>(call.request, "text"));
    // shared_from_this keeps the service alive until the task has answered, which works because
    // make_secret_service owns it through a shared_ptr.
    app_->runtime().spawn([self = shared_from_this(), text = std::move(text), responder = call.responder] {
      responder->answer(((*self).*command)(text));
    });
    // Success here only means the argument was read; the command's own result, success or error,
    // is answered later from the worker.
    return {};
  }

  Result<std::string> protect(const std::string& text) {
    // protect is the only path that may create the key.
    QB_TRY_ASSIGN(auto key, user_key(/*create=*/true));
    return seal_text(*key, text);
  }

  Result<std::string> unprotect(const std::string& text) {
    // A text that is not ours fails without asking the credential store.
    if (!std::string_view(text).starts_with(protected_text_prefix))
      return make_error(std::string(not_protected_text));
    // unprotect never creates a key; a missing one becomes no_key_text below.
    QB_TRY_ASSIGN(auto key, user_key(/*create=*/false));
    if (!key) return make_error(std::string(no_key_text));
    return open_text(*key, text);
  }

  // The user's key, read once per run; `create` makes and stores one when none exists yet.
  // One at a time, so that two first calls cannot store two different keys.
  Result<std::optional<SecretKey>> user_key(bool create) {
    std::lock_guard lock(key_mutex_);
    // Only a found or created key is kept, so when none exists every later call asks the store
    // again.
    if (key_) return key_;
    QB_TRY_ASSIGN(auto stored, store_->lookup(key_name));
    if (stored) {
      auto bytes = base64_decode(*stored);
      // A value that does not decode or is not exactly 32 bytes is refused, and it is never
      // overwritten, so protect fails with this error as well.
      if (!bytes || bytes->size() != SecretKey{}.size())
        return make_error(std::string(damaged_key_text));
      SecretKey key;
      std::copy(bytes->begin(), bytes->end(), key.begin());
      key_ = key;
      return key_;
    }
    // No key and no permission to create: an empty optional rather than an error.
    if (!create) return std::optional<SecretKey>{};
    SecretKey key;
    QB_TRY(platform::fill_random(key));
    // If storing fails the key is dropped, and the next call draws a new one.
    QB_TRY(store_->store(key_name, key_label, base64_encode(key)));
    key_ = key;
    return key_;
  }

  std::shared_ptr<const platform::SecretStore> store_;
  std::mutex key_mutex_;
  std::optional<SecretKey> key_;
};

}  // namespace

// A null store lets setup make the default one.
framework::ServicePtr make_secret_service() { return make_secret_service(nullptr); }

framework::ServicePtr make_secret_service(std::shared_ptr<const platform::SecretStore> store) {
  return std::make_shared<SecretService>(std::move(store));
}

}  // namespace qb::services
