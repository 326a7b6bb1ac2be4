/*
 * Carries one browser sign-in through to a stored session, in an order the steps depend on. The
 * loopback listener is bound before the browser opens, because its port is part of the
 * authorization address. State and challenge go out in that address, while the verifier waits for
 * the token request. The redirect is checked before its code is exchanged, and the profile is
 * asked for with the new access token. The keychain is written last, so an earlier failure leaves
 * any stored session in place.
 */
#include "auth/sign_in.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <exception>
#include <future>
#include <utility>

#include "auth/account.h"
#include "auth/session.h"
#include "json/text.h"
#include "json/value.h"
#include "loopback/query.h"
#include "net/http.h"
#include "platform/browser.h"
#include "profiles/uuid_text.h"

namespace td {
namespace {

// The challenge is computed from the verifier, so the two must stay together. The state is
// independent of both and comes back in the redirect for comparison.
struct Pkce {
  std::string verifier{};
  std::string challenge{};
  std::string state{};
};

std::string hex_uuid(const Uuid& id) {
  std::string text = format_uuid(id);
  std::erase(text, '-');
  return text;
}

// Two UUIDs without their hyphens give a verifier of 64 hex digits, inside the 43 to 128
// characters PKCE allows. The state is a third, unrelated UUID.
Result<Pkce> make_pkce() {
  const Uuid first = TRY(new_uuid_v4());
  const Uuid second = TRY(new_uuid_v4());
  Pkce pkce{.verifier = hex_uuid(first) + hex_uuid(second)};
  pkce.challenge = derive_pkce_challenge(pkce.verifier);
  pkce.state = format_uuid(TRY(new_uuid_v4()));
  return pkce;
}

// The values go in without percent-encoding because each one uses only letters, digits, '-' and
// '_'. redirect_uri is absent here: sign_in appends it once the listener's port is known.
std::string authorization_address(std::string_view base, const Pkce& pkce) {
  return std::string(base) + "/oauth/authorize?response_type=code&client_id=" + std::string(SIGN_IN_CLIENT_ID) +
         "&code_challenge=" + pkce.challenge + "&code_challenge_method=S256&state=" + pkce.state;
}

void append_form_field(std::string& body, std::string_view name, std::string_view value) {
  if (!body.empty()) body += '&';
  body += name;
  body += '=';
  body += percent_encode(value);
}

// The service's own reason for refusing: "{error}" or "{error} — {error_description}".
std::string refusal_text(const CallbackParams& params, const std::string& error) {
  std::string text = "Sign-in was refused: " + error;
  if (const auto it = params.find("error_description"); it != params.end()) text += " \u2014 " + it->second;
  return text;
}

// A refusal is reported first, even if it carries no state. The state is compared before the code
// is looked for, so a redirect belonging to another request is turned away. Success guarantees a
// code entry, which sign_in reads with params.at.
Status check_callback(const CallbackParams& params, std::string_view state) {
  if (const auto it = params.find("error"); it != params.end()) return fail(refusal_text(params, it->second));
  if (const auto it = params.find("state"); it == params.end() || it->second != state)
    return fail("Sign-in failed: the response did not match the request.");
  if (!params.contains("code")) return fail("Sign-in failed: no authorization code was returned.");
  return {};
}

struct Profile {
  std::string email{DEFAULT_PROFILE_EMAIL};
  std::string name{DEFAULT_PROFILE_NAME};
};

// Nothing here fails the sign-in: whatever the service does not say keeps its default.
Profile fetch_profile(net::Client& client, std::string_view base, std::string_view access_token) {
  Profile profile;
  const net::Request request{
      .url = std::string(base) + "/api/auth/me",
      .headers = {{"Authorization", "Bearer " + std::string(access_token)}},
  };
  auto answer = net::send(client, request);
  if (!answer || answer->body_error) return profile;
  auto body = json::parse_value(answer->body);
  if (!body) return profile;
  // The fields may sit at the top level or under "data". The pointer refers into body, so body
  // must outlive it.
  const json::Value* object = &*body;
  if (const json::Value* data = body->find("data")) object = data;
  if (const json::Value* email = object->find("email"); email && email->kind == json::Value::Kind::string)
    profile.email = email->text;
  // full_name is tried only when name is absent; a name that is present but not a string keeps the
  // default.
  const json::Value* name = object->find("name");
  if (name == nullptr) name = object->find("full_name");
  if (name && name->kind == json::Value::Kind::string) profile.name = name->text;
  return profile;
}

Result<CallbackParams> await_redirect(SocketFd listener, const std::string& redirect_uri, const RedirectLimits& limits) {
  try {
    // get blocks until the task ends, so limits can be captured by reference. It also rethrows
    // what the task threw; the handler turns that, or a failure to start the thread, into an error
    // result. The lambda is mutable so it can move the listener out of its capture.
    auto waiting = std::async(std::launch::async, [&limits, redirect_uri, listener = std::move(listener)]() mutable {
      return wait_for_redirect(std::move(listener), redirect_uri, limits);
    });
    return waiting.get();
  } catch (const std::exception& e) {
    return fail(std::string("sign-in task failed: ") + e.what());
  }
}

}  // namespace

std::string derive_pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // The 32 digest bytes encode to 4 * ((32 + 2) / 3) = 44 characters, and the extra byte holds the
  // terminating zero that EVP_EncodeBlock writes but does not count. The last character is one
  // '=', and dropping it leaves 43.
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  std::string text(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

Result<SignedIn> sign_in(const SignInSeams& seams) {
  const Pkce pkce = TRY(make_pkce());
  const std::string base = resolve_auth_base_url();
  std::string address = authorization_address(base, pkce);

  SocketFd listener = TRY_CTX(bind_loopback_listener(), "could not open a local port for sign-in");
  const std::uint16_t port = TRY_CTX(listener_port(listener), "could not read the local port");
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  address += address.find('?') == std::string::npos ? '?' : '&';
  address += "redirect_uri=" + percent_encode(redirect_uri);

  // The listener closes with this function, so a hand-opened address finds nobody waiting; the
  // user starts the sign-in again once a browser can be opened.
  const Status opened = seams.open_browser ? seams.open_browser(address) : platform::open_in_browser(address);
  if (!opened)
    return fail("could not open a browser to sign in: " + opened.error() + ". Open this address manually:\n" + address);

  const CallbackParams params = TRY(await_redirect(std::move(listener), redirect_uri, seams.listener));
  TRY_STATUS(check_callback(params, pkce.state));

  auto client = TRY(net::build_client(net::ClientOptions{.timeout = SIGN_IN_HTTP_TIMEOUT}));
  std::string form;
  append_form_field(form, "grant_type", "authorization_code");
  append_form_field(form, "code", params.at("code"));
  append_form_field(form, "client_id", SIGN_IN_CLIENT_ID);
  append_form_field(form, "code_verifier", pkce.verifier);
  append_form_field(form, "redirect_uri", params.at("redirect_uri"));
  const net::Request token_request{
      .method = "POST",
      .url = base + "/oauth/token",
      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
      .body = std::move(form),
  };
  auto sent = net::send(client, token_request);
  if (!sent) return fail("Could not reach " + std::string(AUTH_HOST_NAME) + ": " + sent.error());
  const net::Response& answer = *sent;
  if (answer.status < 200 || answer.status > 299) {
    const std::string body = answer.body_error ? std::string() : net::lossy_utf8(answer.body);
    return fail(std::string(AUTH_HOST_NAME) + " refused the sign-in (" + net::status_text(answer.status) + "): " + body);
  }
  const auto unreadable = [](const std::string& e) { return fail("Could not read the sign-in response: " + e); };
  if (answer.body_error) return unreadable(*answer.body_error);
  auto token = read_token_response(answer.body);
  if (!token) return unreadable(token.error());
  // An absurd lifetime is an unreadable answer, found before the profile is asked for.
  if (auto expiry = token_expiry(json::utc_now(), *token); !expiry) return unreadable(expiry.error());

  const Profile profile = fetch_profile(client, base, token->access_token);

  // The clock is read again because the profile request may have taken a while. expires_at and
  // last_verified share this instant, so the expiry is recomputed and can fail here too.
  const UtcTime now = json::utc_now();
  auto expires_at = token_expiry(now, *token);
  if (!expires_at) return unreadable(expires_at.error());
  const Session session{
      .access_token = std::move(token->access_token),
      .refresh_token = token->refresh_token.value_or(std::string()),
      .expires_at = *expires_at,
      .user_email = profile.email,
      .user_name = profile.name,
      .last_verified = now,
  };
  // A failed save fails the whole sign-in here, whereas check_auth_status carries on with a
  // renewed session it could not save.
  TRY_STATUS(seams.keychain ? save_session(*seams.keychain, session) : save_session(session));
  return signed_in(session);
}

}  // namespace td
