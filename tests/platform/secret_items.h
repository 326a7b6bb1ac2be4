#pragma once
// Counts the store's items by attribute, straight through libsecret, so tests can see what the
// keychain layer left behind rather than what it reports.

#include <libsecret/secret.h>

#include <string>

namespace td::testing {

inline int count_secret_items(const std::string& service, const std::string& user) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"), const_cast<char*>(user.c_str()));
  GError* error = nullptr;
  SecretService* store = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  int count = -1;
  if (store != nullptr) {
    GList* items = secret_service_search_sync(store, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    if (error == nullptr) count = static_cast<int>(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    g_object_unref(store);
  }
  if (error != nullptr) g_error_free(error);
  g_hash_table_unref(attributes);
  return count;
}

}  // namespace td::testing
