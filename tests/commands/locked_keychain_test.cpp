// Sign-out, key removal and connection removal with the keyring locked, against a real
// gnome-keyring in a D-Bus session of this executable's own (OWN_KEYRING): a locked entry that
// could not be deleted is a failure with the store's text, never a deletion. The keyring is locked
// through the Secret Service's Lock call and unlocked again with its password; the unlock prompt
// the store raises on the way cannot be answered here, so the entries stay locked.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/settings.h"
#include "auth/session.h"
#include "commands/app_state.h"
#include "desk/dispatch.h"
#include "json/text.h"
#include "json/value.h"
#include "platform/keyring_env.h"
#include "profiles/passwords.h"
#include "profiles/profile.h"
#include "profiles/profile_json.h"
#include "profiles/store.h"
#include "profiles/uuid_text.h"
#include "support/files.h"
#include "support/matchers.h"
#include "support/temp_folder.h"

namespace td {
namespace {

using testing::HasError;
using testing::HasValue;
using testing::IsOk;

// gnome-keyring's own refusal, which the commands pass on after their own words.
constexpr std::string_view LOCKED = "Cannot delete a locked item";

constexpr const char* SECRETS = "org.freedesktop.secrets";
constexpr const char* SERVICE_PATH = "/org/freedesktop/secrets";
constexpr const char* SERVICE_IFACE = "org.freedesktop.Secret.Service";

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// One call on the keyring's bus; the reply, or the bus error's text.
Result<VariantPtr> call(const char* iface, const char* method, GVariant* args) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (bus == nullptr) {
    std::unique_ptr<GError, GErrorFree> e(raw);
    return fail(std::string("session bus: ") + e->message);
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, SECRETS, SERVICE_PATH, iface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::unique_ptr<GError, GErrorFree> e(raw);
    return fail(std::string(method) + ": " + e->message);
  }
  return VariantPtr(reply);
}

// The collection behind the default alias, where the keychain layer stores its items.
Result<std::string> default_collection() {
  auto reply = TRY(call(SERVICE_IFACE, "ReadAlias", g_variant_new("(s)", "default")));
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  if (std::string_view(path) == "/") return fail("no default collection");
  return std::string(path);
}

Status lock(const std::string& collection) {
  GVariantBuilder objects;
  g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
  g_variant_builder_add(&objects, "o", collection.c_str());
  auto reply = TRY(call(SERVICE_IFACE, "Lock", g_variant_new("(ao)", &objects)));
  return {};
}

// With the password in-session wrote for this session's keyring, through a plain (unencrypted)
// session: no prompt is involved.
Status unlock(const std::string& collection) {
  const char* file = std::getenv("TD_KEYRING_PASSWORD_FILE");
  if (file == nullptr) return fail("TD_KEYRING_PASSWORD_FILE is not set");
  const std::string password = testing::read_file_bytes(file);
  if (password.empty()) return fail(std::string("no password in ") + file);
  auto opened = TRY(call(SERVICE_IFACE, "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string(""))));
  GVariant* output = nullptr;
  const gchar* session = nullptr;
  g_variant_get(opened.get(), "(v&o)", &output, &session);
  g_variant_unref(output);
  GVariant* secret = g_variant_new(
      "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
  auto unlocked = TRY(call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                           g_variant_new("(o@(oayays))", collection.c_str(), secret)));
  return {};
}

Result<bool> is_locked(const std::string& collection) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (bus == nullptr) {
    std::unique_ptr<GError, GErrorFree> e(raw);
    return fail(e->message);
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, SECRETS, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::unique_ptr<GError, GErrorFree> e(raw);
    return fail(e->message);
  }
  VariantPtr held(reply);
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool locked = g_variant_get_boolean(value);
  g_variant_unref(value);
  return locked;
}

InvokeArgs args_of(const std::string& json_text) {
  auto v = json::parse_value(json_text);
  EXPECT_TRUE(v) << v.error();
  return InvokeArgs{.object = v ? *v : json::Value{}};
}

class LockedKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    TD_REQUIRE_KEYRING();
    const char* own = std::getenv("TD_KEYRING_PRIVATE");
    if (own == nullptr || std::string_view(own) != "1") {
      // Locking the keyring that the other keychain tests share would break them mid-run.
      if (testing::running_in_ci()) FAIL() << "not in a keyring of its own (TD_KEYRING_PRIVATE is not 1)";
      GTEST_SKIP() << "needs a keyring of its own: run it through ctest";
    }
    auto found = default_collection();
    ASSERT_TRUE(found) << found.error();
    collection = *found;
    state->config_dir = folder.path();

    const UtcTime now = json::utc_now();
    session = Session{.access_token = "a1",
                      .refresh_token = "r1",
                      .expires_at = UtcTime{.seconds = now.seconds + 3600, .nanos = 0},
                      .user_email = "dev@example.com",
                      .user_name = "Dev",
                      .last_verified = now};
    ASSERT_THAT(save_session(session), IsOk());
    ASSERT_THAT(ai_set_key("sk-locked"), IsOk());
    const Answer saved = invoke_command(
        state, "save_connection",
        args_of(R"({"profile":)" + serialize_connection_profile(ConnectionProfile{.name = "Orders", .host = "db"}) +
                R"(,"password":"pw-locked"})"));
    ASSERT_TRUE(saved) << saved.error();
    auto profile = deserialize_connection_profile(*saved);
    ASSERT_TRUE(profile) << profile.error();
    id = profile->id;
    ASSERT_THAT(read_password(id), HasValue(std::optional<std::string>("pw-locked")));
  }
  void TearDown() override {
    if (collection.empty()) return;
    // Whatever the test did, the keyring is left open for the cases after it.
    auto locked = is_locked(collection);
    if (locked && *locked) {
      EXPECT_THAT(unlock(collection), IsOk());
    }
  }

  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  testing::TempFolder folder{"locked-keychain"};
  std::string collection;
  Session session;
  Uuid id{};
};

TEST_F(LockedKeychain, DeletesFailWithTheStoreTextAndKeepEveryEntry) {
  ASSERT_THAT(lock(collection), IsOk());
  ASSERT_THAT(is_locked(collection), HasValue(true));

  const std::string delete_args = R"({"id":")" + format_uuid(id) + R"("})";
  const struct {
    const char* command;
    std::string args;
    std::string error;
  } cases[] = {
      {"auth_sign_out", "{}", "clear session: " + std::string(LOCKED)},
      {"ai_set_key", R"({"key":null})", "clear API key: " + std::string(LOCKED)},
      {"ai_set_key", R"({"key":"  "})", "clear API key: " + std::string(LOCKED)},
      {"delete_connection", delete_args, "delete password from keychain: " + std::string(LOCKED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_THAT(invoke_command(state, c.command, args_of(c.args)), HasError(c.error));
  }
  // The profile itself went before the password was tried, as a failed delete of the password leaves it.
  EXPECT_THAT(list_connections(folder.path()), HasValue(std::vector<ConnectionProfile>{}));

  // Nothing was deleted: once unlocked, the user is still signed in, the key still configured and
  // the password still saved.
  ASSERT_THAT(unlock(collection), IsOk());
  ASSERT_THAT(is_locked(collection), HasValue(false));
  EXPECT_EQ(load_session(), session);
  EXPECT_EQ(load_api_key(), std::optional<std::string>("sk-locked"));
  EXPECT_THAT(read_password(id), HasValue(std::optional<std::string>("pw-locked")));
  EXPECT_THAT(invoke_command(state, "auth_status", args_of("{}")),
              HasValue(R"({"state":"signed_in","email":"dev@example.com","name":"Dev"})"));

  // Open again, the same commands delete.
  EXPECT_THAT(invoke_command(state, "auth_sign_out", args_of("{}")), HasValue("null"));
  EXPECT_THAT(invoke_command(state, "ai_set_key", args_of(R"({"key":null})")), HasValue("null"));
  EXPECT_THAT(invoke_command(state, "delete_connection", args_of(delete_args)), HasValue("null"));
  EXPECT_EQ(load_session(), std::nullopt);
  EXPECT_EQ(load_api_key(), std::nullopt);
  EXPECT_THAT(read_password(id), HasValue(std::optional<std::string>()));
}

TEST_F(LockedKeychain, AnEntryThatIsNotThereIsStillDeletedWhileLocked) {
  ASSERT_THAT(clear_session(), IsOk());
  ASSERT_THAT(lock(collection), IsOk());
  ASSERT_THAT(is_locked(collection), HasValue(true));
  // Nothing matches, so there is nothing to refuse: a missing entry stays a success.
  EXPECT_THAT(invoke_command(state, "auth_sign_out", args_of("{}")), HasValue("null"));
  EXPECT_THAT(delete_password(Uuid{}), IsOk());
}

}  // namespace
}  // namespace td
