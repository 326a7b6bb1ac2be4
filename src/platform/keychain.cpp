/*
 * Keeps one secret per pair of service and user name by way of libsecret's synchronous calls, so a
 * caller waits until the Secret Service answers. open_keychain makes the connection; reading,
 * storing and deleting borrow it from the Keychain they are given, after checking its fault text.
 * These three build the same two-attribute table and pass it with the one schema, so they all mean
 * the same entry. What libsecret returns goes into a smart pointer with the matching release call,
 * which covers the early returns too.
 */
#include "platform/keychain.h"

#include <libsecret/secret.h>

namespace td::platform {
namespace {

// Our own schema, so lookups never match another program's items that happen to share the
// attribute names.
const SecretSchema* credential_schema() {
  // Static, because the callers get a pointer to it. The entry with the null name ends the
  // attribute list.
  static const SecretSchema schema = {
      "io.quarl.tunedesk.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// unique_ptr skips its deleter for a null pointer, so a call that set no error frees nothing.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Drops the list's reference on each item as well as the list nodes, so a bare item pointer is
// good only while the ItemsPtr lives.
struct ItemsFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemsPtr = std::unique_ptr<GList, ItemsFree>;

// Copies the text, so it outlives the GError. The fallback serves a call that failed without
// leaving a message.
std::string message_of(GError* error, std::string_view fallback) {
  if (error != nullptr && error->message != nullptr) return error->message;
  return std::string(fallback);
}

// The strings are copied: the table must not point into caller-owned views.
AttributesPtr attributes_for(std::string_view service, std::string_view user) {
  // The keys are string literals and get no destructor; the values come from g_strndup, so the
  // table frees them with g_free.
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(table, const_cast<char*>("service"), g_strndup(service.data(), service.size()));
  g_hash_table_insert(table, const_cast<char*>("username"), g_strndup(user.data(), user.size()));
  return AttributesPtr(table);
}

// Undoes the void pointer that keeps libsecret's types out of the header. The result is borrowed:
// no reference is taken.
SecretService* service_of(const Keychain& keychain) { return static_cast<SecretService*>(keychain.service.get()); }

}  // namespace

Result<Keychain> open_keychain() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (service == nullptr) return fail(message_of(error.get(), "the Secret Service is not available"));
  // The reference that came with the service passes to the shared_ptr; copies of the Keychain
  // share it, and the last one releases it.
  return Keychain{.service = std::shared_ptr<void>(service, [](void* p) { g_object_unref(p); })};
}

Result<std::optional<std::string>> read_secret(const Keychain& keychain, std::string_view service,
                                               std::string_view user) {
  if (keychain.fault) return fail(*keychain.fault);
  auto attributes = attributes_for(service, user);
  GError* raw = nullptr;
  ValuePtr value(secret_service_lookup_sync(service_of(keychain), credential_schema(), attributes.get(), nullptr, &raw));
  ErrorPtr error(raw);
  // The error has to be checked first, since a null value stands both for a failed lookup and for
  // no match.
  if (error) return fail(message_of(error.get(), "lookup failed"));
  if (!value) return std::optional<std::string>{};
  gsize length = 0;
  // The bytes belong to `value`, so they are copied before it goes; the length keeps any NUL byte
  // inside the secret.
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<std::string>(std::string(bytes, length));
}

Status store_secret(const Keychain& keychain, std::string_view service, std::string_view user,
                    std::string_view secret) {
  if (keychain.fault) return fail(*keychain.fault);
  auto attributes = attributes_for(service, user);
  // The explicit length keeps an embedded NUL byte as part of the secret.
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // For people who browse the keyring: user "u" and service "s" give "u (s)". Lookups go by the
  // attributes, not by this.
  std::string label = std::string(user) + " (" + std::string(service) + ")";
  GError* raw = nullptr;
  gboolean stored = secret_service_store_sync(service_of(keychain), credential_schema(), attributes.get(),
                                              SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!stored) return fail(message_of(error.get(), "the item could not be stored"));
  return {};
}

Status delete_secret(const Keychain& keychain, std::string_view service, std::string_view user) {
  if (keychain.fault) return fail(*keychain.fault);
  auto attributes = attributes_for(service, user);
  GError* raw = nullptr;
  // Every match, locked ones included: the store's own clear skips a locked item without a word,
  // which would pass for "nothing there" while the entry stays.
  ItemsPtr items(secret_service_search_sync(service_of(keychain), credential_schema(), attributes.get(),
                                            SECRET_SEARCH_ALL, nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return fail(message_of(error.get(), "the store could not be searched"));

  // One unlock for all of them; the store may ask the user. Whatever comes of it, the delete below
  // says whether the entry went.
  GList* locked = nullptr;
  // This second list only borrows the items, so further down g_list_free frees its nodes and
  // leaves the items to `items`.
  for (GList* i = items.get(); i != nullptr; i = i->next) {
    if (secret_item_get_locked(SECRET_ITEM(i->data))) locked = g_list_prepend(locked, i->data);
  }
  if (locked != nullptr) {
    raw = nullptr;
    (void)secret_service_unlock_sync(service_of(keychain), locked, nullptr, nullptr, &raw);
    ErrorPtr ignored(raw);
    g_list_free(locked);
  }

  // With no match both loops are skipped and the call succeeds. The first refusal ends the loop:
  // items before it are already gone, later ones stay.
  for (GList* i = items.get(); i != nullptr; i = i->next) {
    // After a failed unlock `raw` still points at the error that `ignored` has freed, and GLib
    // wants a null pointer here before each call.
    raw = nullptr;
    const gboolean deleted = secret_item_delete_sync(SECRET_ITEM(i->data), nullptr, &raw);
    ErrorPtr failed(raw);
    if (!deleted) return fail(message_of(failed.get(), "the item could not be deleted"));
  }
  return {};
}

}  // namespace td::platform
