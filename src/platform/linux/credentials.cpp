#include "platform/credentials.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>

namespace corvane::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.corvane.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &s;
}

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
};

struct ValueDeleter {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

}  // namespace

std::optional<std::string> read_credential(const std::string& target) {
  ErrorHolder e;
  ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &e.error, "target", target.c_str(), nullptr));
  if (!value || e.error) return std::nullopt;
  gsize size = 0;
  const gchar* bytes = secret_value_get(value.get(), &size);
  if (!bytes) return std::nullopt;
  return std::string(bytes, size);
}

Result<void> write_credential(const std::string& target, const std::string& user, const std::string& secret) {
  // libsecret copies the bytes into its own secure memory; ours are wiped
  // whatever the outcome.
  std::string buffer = secret;
  ValuePtr value(secret_value_new(buffer.data(), static_cast<gssize>(buffer.size()), "text/plain"));
  std::fill(buffer.begin(), buffer.end(), '\0');
  ErrorHolder e;
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, target.c_str(), value.get(),
                                                  nullptr, &e.error, "target", target.c_str(), "user", user.c_str(),
                                                  nullptr);
  if (ok && !e.error) return {};
  return fail(e.error && e.error->message ? e.error->message : "the keyring refused the entry");
}

bool delete_credential(const std::string& target) {
  ErrorHolder e;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &e.error, "target", target.c_str(), nullptr);
  return removed && !e.error;
}

bool keyring_reachable() {
  // A lookup of an entry nobody stores: the service answers "none", a
  // missing service an error.
  ErrorHolder e;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &e.error, "target", "corvane.keyring-probe", nullptr);
  if (found) secret_password_free(found);
  return e.error == nullptr;
}

}  // namespace corvane::platform
