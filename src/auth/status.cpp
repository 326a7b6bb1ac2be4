/*
 * Decides whether the stored session still counts as signed in, and renews it when it is due. Both
 * entry points, one for the page and one for the AI service, load the session, use it without a
 * request while it is fresh, and otherwise call refresh_session. That function leaves the keychain
 * alone; its error flag tells the caller whether to delete the session or keep it for a later try.
 * The results of saving and clearing are dropped, so a keychain failure does not change the
 * answer.
 */
#include "auth/status.h"

#include <cstdio>
#include <utility>

#include "auth/account.h"
#include "json/text.h"
#include "net/http.h"

namespace td {
namespace {

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

// Any two instants of the years 0000-9999 are at most about 6e20 ns apart: beyond 64 bits.
__extension__ typedef __int128 Nanos;

// Signed nanoseconds from `from` to `to`.
Nanos nanos_between(UtcTime from, UtcTime to) {
  // The casts come before the subtractions, so everything is computed in 128 bits. The nanosecond
  // part may be negative: from 1.9 s to 3.1 s gives 2,000,000,000 - 800,000,000 = 1,200,000,000.
  return (static_cast<Nanos>(to.seconds) - from.seconds) * NANOS_PER_SECOND +
         (static_cast<Nanos>(to.nanos) - from.nanos);
}

// Whole days in a span: cut to whole seconds toward zero, then to days toward zero.
std::int64_t whole_days(Nanos nanos) {
  // A span one nanosecond short of 14 days is cut to 1,209,599 seconds and so counts as 13 days.
  return static_cast<std::int64_t>(nanos / NANOS_PER_SECOND / SECONDS_PER_DAY);
}

// An empty refresh token is still sent, as an empty string, which leaves the decision to the
// service.
std::string refresh_body(const Session& session) {
  std::string body = "{";
  json::write_string(body, "refresh_token");
  body += ':';
  json::write_string(body, session.refresh_token);
  body += '}';
  return body;
}

// Starts with a comma, so it may only follow a member already written; here that is "state".
void write_status_member(std::string& out, std::string_view key, std::string_view text) {
  out += ',';
  json::write_string(out, key);
  out += ':';
  json::write_string(out, text);
}

}  // namespace

std::string auth_status_json(const AuthStatus& status) {
  std::string out = R"({"state":)";
  if (const auto* s = std::get_if<SignedOut>(&status)) {
    out += R"("signed_out","reason":)";
    if (s->reason) {
      json::write_string(out, *s->reason);
    } else {
      out += "null";
    }
  } else if (const auto* s = std::get_if<SignedIn>(&status)) {
    out += R"("signed_in")";
    write_status_member(out, "email", s->email);
    write_status_member(out, "name", s->name);
  } else {
    // The two other alternatives are ruled out by now. A fourth one added to AuthStatus would make
    // this std::get throw.
    const auto& o = std::get<SignedInOffline>(status);
    out += R"("signed_in_offline")";
    write_status_member(out, "email", o.email);
    write_status_member(out, "name", o.name);
    out += R"(,"days_remaining":)";
    json::write_i64(out, o.days_remaining);
  }
  out += '}';
  return out;
}

SignedIn signed_in(const Session& session) { return SignedIn{.email = session.user_email, .name = session.user_name}; }

bool is_fresh(const Session& session, UtcTime now) {
  // With exactly 120 seconds left the session is already due; one nanosecond more and it is fresh.
  // A session past its expiry gives a negative span and is due as well.
  return nanos_between(now, session.expires_at) > static_cast<Nanos>(REFRESH_MARGIN_SECONDS) * NANOS_PER_SECOND;
}

std::expected<Session, RefreshError> refresh_session(const Session& session, UtcTime now) {
  const auto unreachable = [](std::string message) {
    return std::unexpected(RefreshError{.message = std::move(message), .unreachable = true});
  };
  auto client = net::build_client(net::ClientOptions{.timeout = REFRESH_TIMEOUT});
  if (!client) return unreachable(std::move(client).error());
  const net::Request request{
      .method = "POST",
      .url = resolve_auth_base_url() + "/api/auth/refresh",
      .headers = {{"Content-Type", "application/json"}},
      .body = refresh_body(session),
  };
  auto sent = net::send(*client, request);
  if (!sent) return unreachable(std::move(sent).error());
  const net::Response& response = *sent;
  // The status is judged before the body, so a rejection stands even when its body could not be
  // read.
  if (response.status < 200 || response.status > 299) {
    return std::unexpected(RefreshError{
        .message = std::string(AUTH_HOST_NAME) + " rejected the stored session (" + net::status_text(response.status) + ").",
        .unreachable = false});
  }
  // From here on the service has accepted the request, but an answer that cannot be used is
  // reported as unreachable so that callers keep the stored session.
  if (response.body_error) return unreachable(*response.body_error);
  auto token = read_token_response(response.body);
  if (!token) return unreachable(std::move(token).error());
  // The lifetime counts from the caller's instant, taken before the request, so time spent waiting
  // for the answer does not push the expiry later.
  auto expiry = token_expiry(now, *token);
  if (!expiry) return unreachable(std::move(expiry).error());
  return Session{
      .access_token = std::move(token->access_token),
      .refresh_token = token->refresh_token ? std::move(*token->refresh_token) : session.refresh_token,
      .expires_at = *expiry,
      .user_email = session.user_email,
      .user_name = session.user_name,
      .last_verified = now,
  };
}

AuthStatus check_auth_status(UtcTime now) {
  const std::optional<Session> session = load_session();
  if (!session) return SignedOut{};
  if (is_fresh(*session, now)) return signed_in(*session);

  auto renewed = refresh_session(*session, now);
  if (renewed) {
    // A failed save keeps the old session; the next check refreshes again with its refresh token.
    (void)save_session(*renewed);
    return signed_in(*renewed);
  }
  if (!renewed.error().unreachable) {
    (void)clear_session();
    return SignedOut{.reason = std::move(renewed.error().message)};
  }

  // One write, so lines of concurrent checks never interleave.
  const std::string line = std::string(AUTH_HOST_NAME) + " unreachable, falling back to the cached session: " +
                           renewed.error().message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);

  const Nanos elapsed = nanos_between(session->last_verified, now);
  const Nanos grace = static_cast<Nanos>(OFFLINE_GRACE_SECONDS) * NANOS_PER_SECOND;
  // The grace runs from the last confirmation, not from the token's expiry. Confirmed three and a
  // half days ago, the session has 10.5 days left and shows 10; during the last day it shows 0. At
  // exactly 14 days the grace is over.
  if (elapsed < grace) {
    return SignedInOffline{
        .email = session->user_email, .name = session->user_name, .days_remaining = whole_days(grace - elapsed)};
  }
  // The entry stays: once the service answers again, the next check can still renew it.
  return SignedOut{.reason = "This session has not been confirmed with " + std::string(AUTH_HOST_NAME) + " for " +
                             json::format_i64(whole_days(elapsed)) +
                             " days. Sign in again when you next have a connection."};
}

// Follows the same path as check_auth_status, but an unreachable service is a failure here, with
// the session kept for the next call.
Result<ServiceToken> get_service_token(UtcTime now) {
  const std::optional<Session> session = load_session();
  if (!session) return fail(std::string(SIGN_IN_FOR_SERVICE));
  if (is_fresh(*session, now)) return ServiceToken{.base_url = resolve_auth_base_url(), .access_token = session->access_token};

  auto renewed = refresh_session(*session, now);
  if (renewed) {
    (void)save_session(*renewed);
    return ServiceToken{.base_url = resolve_auth_base_url(), .access_token = std::move(renewed->access_token)};
  }
  if (renewed.error().unreachable) {
    return fail(std::string(AUTH_HOST_NAME) + " could not be reached (" + renewed.error().message +
                "). The Quarl AI service needs an internet connection.");
  }
  (void)clear_session();
  // The rejection message already ends with a full stop, so the addition reads as a second
  // sentence.
  return fail(renewed.error().message + " Sign in again.");
}

}  // namespace td
