// The credential bridge's key store on Linux: the Secret Service, through libsecret. Each profile key
// is one item of the default collection whose attributes are the service and account the vault
// names. Called on the vault's worker thread, never the main thread: libsecret's blocking calls run
// their own main context.
//
// Nothing here ever asks the user: no unlock, no prompt, no collection is created. A missing
// service, a missing or locked default collection, or any error of the store answers
// QM_CREDENTIALS_NOT_AVAILABLE, and there is no other place a key could be kept.
#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <optional>

#include "qm/credentials.h"

namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using Owned = std::unique_ptr<T, ObjectUnref>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using OwnedValue = std::unique_ptr<SecretValue, ValueUnref>;

struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, TableUnref>;

struct ItemsFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using Items = std::unique_ptr<GList, ItemsFree>;

// The item attributes mirror a Keychain generic password: service and account.
const SecretSchema kProfileKeySchema = {
    "app.quillmere.Desktop.ProfileKey",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

constexpr const char* kItemLabel = "Quillmere Desktop profile key";
constexpr const char* kKeyContentType = "application/octet-stream";

Attributes attributes_of(const char* service, const char* account) {
  return Attributes(secret_attributes_build(&kProfileKeySchema, "service", service, "account", account, nullptr));
}

// The service and its default collection for one operation. The collection does not keep its
// service alive, so both are held together.
struct Store {
  Owned<SecretService> service;
  Owned<SecretCollection> collection;
};

// The default collection, opened without any prompt; none when there is no service, no default
// collection, or it is locked.
std::optional<Store> open_store() {
  GError* error = nullptr;
  Store store;
  store.service.reset(
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (!store.service) {
    g_clear_error(&error);
    return std::nullopt;
  }
  store.collection.reset(secret_collection_for_alias_sync(store.service.get(), SECRET_COLLECTION_DEFAULT,
                                                          SECRET_COLLECTION_NONE, nullptr, &error));
  g_clear_error(&error);
  if (!store.collection || secret_collection_get_locked(store.collection.get())) return std::nullopt;
  return store;
}

struct Found {
  Items all;
  SecretItem* chosen = nullptr;  // owned by `all`
  bool failed = false;
};

// Every item of the profile. The Secret Service, unlike the Keychain, lets two writers store an
// item each under the same attributes; every reader takes the oldest one (then the first object
// path), so that all of them agree on one key.
// With `load_secrets`, the items' values come along.
Found find_items(SecretCollection* collection, const char* service, const char* account, bool load_secrets) {
  GError* error = nullptr;
  const Attributes attributes = attributes_of(service, account);
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
  Found found;
  found.all.reset(
      secret_collection_search_sync(collection, &kProfileKeySchema, attributes.get(), flags, nullptr, &error));
  if (error != nullptr) {
    g_clear_error(&error);
    found.failed = true;
    return found;
  }
  for (GList* node = found.all.get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (found.chosen == nullptr) {
      found.chosen = item;
      continue;
    }
    const guint64 created = secret_item_get_created(item);
    const guint64 best = secret_item_get_created(found.chosen);
    if (created < best || (created == best && std::strcmp(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)),
                                                          g_dbus_proxy_get_object_path(G_DBUS_PROXY(found.chosen))) < 0)) {
      found.chosen = item;
    }
  }
  return found;
}

}  // namespace

extern "C" int32_t qm_credentials_keychain_read(const char* service, const char* account,
                                                uint8_t key[QM_CREDENTIALS_KEY_LENGTH]) {
  const auto store = open_store();
  if (!store) return QM_CREDENTIALS_NOT_AVAILABLE;
  SecretCollection* collection = store->collection.get();
  const Found found = find_items(collection, service, account, true);
  if (found.failed) return QM_CREDENTIALS_NOT_AVAILABLE;
  if (found.chosen == nullptr) return QM_CREDENTIALS_NO_ITEM;
  if (secret_item_get_locked(found.chosen)) return QM_CREDENTIALS_NOT_AVAILABLE;
  const OwnedValue value(secret_item_get_secret(found.chosen));
  if (!value) return QM_CREDENTIALS_NOT_AVAILABLE;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  if (bytes == nullptr || length != QM_CREDENTIALS_KEY_LENGTH) return QM_CREDENTIALS_NOT_A_KEY;
  std::memcpy(key, bytes, QM_CREDENTIALS_KEY_LENGTH);
  return 0;
}

extern "C" int32_t qm_credentials_keychain_create(const char* service, const char* account,
                                                  const uint8_t key[QM_CREDENTIALS_KEY_LENGTH]) {
  const auto store = open_store();
  if (!store) return QM_CREDENTIALS_NOT_AVAILABLE;
  SecretCollection* collection = store->collection.get();
  {
    const Found before = find_items(collection, service, account, false);
    if (before.failed) return QM_CREDENTIALS_NOT_AVAILABLE;
    if (before.chosen != nullptr) return QM_CREDENTIALS_DUPLICATE_ITEM;
  }
  // libsecret copies the value into memory of its own, which it clears when it lets go.
  const OwnedValue value(secret_value_new(reinterpret_cast<const gchar*>(key), QM_CREDENTIALS_KEY_LENGTH, kKeyContentType));
  const Attributes attributes = attributes_of(service, account);
  GError* error = nullptr;
  const Owned<SecretItem> created(secret_item_create_sync(collection, &kProfileKeySchema, attributes.get(),
                                                          kItemLabel, value.get(), SECRET_ITEM_CREATE_NONE, nullptr,
                                                          &error));
  if (!created) {
    g_clear_error(&error);
    return QM_CREDENTIALS_NOT_AVAILABLE;
  }
  // Another process may have stored its own item meanwhile: when readers will take that one, this
  // key is not the profile's key.
  const Found after = find_items(collection, service, account, false);
  if (after.failed || after.chosen == nullptr) return QM_CREDENTIALS_NOT_AVAILABLE;
  const bool ours = std::strcmp(g_dbus_proxy_get_object_path(G_DBUS_PROXY(after.chosen)),
                                g_dbus_proxy_get_object_path(G_DBUS_PROXY(created.get()))) == 0;
  return ours ? 0 : QM_CREDENTIALS_DUPLICATE_ITEM;
}
