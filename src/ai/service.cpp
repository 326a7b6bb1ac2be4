/*
 * Sends a finding as structured JSON to the maker's AI service under the user's access token and
 * returns the answer text from the reply's envelope. explain_with_service fetches the token first,
 * then builds the body and the client, so a failure in any of these ends the call before the
 * finding is sent. SQL evidence is withheld while the body is built.
 */
#include "ai/service.h"

#include "ai/prompt.h"
#include "auth/account.h"
#include "auth/status.h"
#include "json/record.h"
#include "json/text.h"
#include "profiles/uuid_text.h"
#include "rules/finding_json.h"
#include "snapshot/json.h"

namespace td {
namespace {

// The service's answer as read: a missing message is the empty text, a null one makes the answer
// unreadable; data absent or null is none.
struct ExplainAnswer {
  std::string answer{};
  // Not passed on to the caller, yet read as a required field: data without it makes the whole
  // envelope unreadable.
  std::string model{};
};

// Serves both outcomes: data holds the answer on success, message the service's own words on an
// error status.
struct Envelope {
  std::string message{};
  std::optional<ExplainAnswer> data{};
};

}  // namespace
}  // namespace td

// The quoted names are what the service receives. Members can be renamed freely, but changing a
// string changes the request format.
template <>
struct td::json::RecordDesc<td::FindingSummary> {
  static constexpr std::string_view name = "FindingSummary";
  static constexpr auto fields = std::make_tuple(td::json::field("rule_id", &td::FindingSummary::rule_id),
                                                 td::json::field("title", &td::FindingSummary::title),
                                                 td::json::field("object", &td::FindingSummary::object),
                                                 td::json::field("summary", &td::FindingSummary::summary),
                                                 td::json::field("evidence", &td::FindingSummary::evidence),
                                                 td::json::field("suggested_fix", &td::FindingSummary::suggested_fix));
};

template <>
struct td::json::RecordDesc<td::ExplainRequest> {
  static constexpr std::string_view name = "ExplainRequest";
  static constexpr auto fields = std::make_tuple(td::json::field("request_id", &td::ExplainRequest::request_id),
                                                 td::json::field("engine", &td::ExplainRequest::engine),
                                                 td::json::field("include_sql", &td::ExplainRequest::include_sql),
                                                 td::json::field("finding", &td::ExplainRequest::finding));
};

template <>
struct td::json::RecordDesc<td::ExplainAnswer> {
  static constexpr std::string_view name = "ExplainAnswer";
  static constexpr auto fields = std::make_tuple(td::json::field("answer", &td::ExplainAnswer::answer),
                                                 td::json::field("model", &td::ExplainAnswer::model));
};

template <>
struct td::json::RecordDesc<td::Envelope> {
  static constexpr std::string_view name = "Envelope";
  static constexpr auto fields = std::make_tuple(td::json::defaulted("message", &td::Envelope::message),
                                                 td::json::field("data", &td::Envelope::data));
};

namespace td {

Result<std::string> explain_request_body(const Finding& finding, Engine engine, bool include_sql) {
  const Uuid id = TRY(new_uuid_v4());
  // Evidence keeps its labels and order: with include_sql false, "Blocked statement" still
  // appears, its value replaced by "(withheld)". A finding without an object or remediation leaves
  // those optionals empty.
  const ExplainRequest request{
      .request_id = format_uuid(id),
      .engine = engine,
      .include_sql = include_sql,
      .finding =
          FindingSummary{
              .rule_id = finding.rule_id,
              .title = finding.title,
              .object = finding.object,
              .summary = finding.summary,
              .evidence = withhold_sql_evidence(finding.evidence, include_sql),
              .suggested_fix = finding.remediation ? std::optional<std::string>(finding.remediation->sql) : std::nullopt,
          },
  };
  return json::to_compact(request);
}

Result<net::Client> build_service_client() {
  return net::build_client(net::ClientOptions{.timeout = EXPLAIN_SERVICE_TIMEOUT});
}

Result<std::string> explain_with_service(const Finding& finding, Engine engine, bool include_sql) {
  // The token brings the base_url the request goes to; `host` below serves the messages only, so
  // they name the same service wherever the request went.
  const ServiceToken token = TRY(get_service_token(json::utc_now()));
  std::string body = TRY(explain_request_body(finding, engine, include_sql));
  net::Client client = TRY(build_service_client());
  const std::string host(AUTH_HOST_NAME);
  const net::Request request{
      .method = "POST",
      .url = token.base_url + std::string(EXPLAIN_SERVICE_PATH),
      .headers = {{"Authorization", "Bearer " + token.access_token}, {"Content-Type", "application/json"}},
      .body = std::move(body),
  };
  auto sent = net::send(client, request);
  if (!sent) return fail("Could not reach " + host + ": " + sent.error());
  const net::Response& response = *sent;
  const std::string status = net::status_text(response.status);

  // Checked before parsing, so a 401 with an empty or non-JSON body still tells the user to sign
  // in again.
  if (response.status == 401) return fail(host + " did not accept this sign-in. Sign out and sign in again.");
  // A body that could not be read becomes empty text, which is not valid JSON, so it ends in the
  // message below together with the status.
  const std::string text = response.body_error ? std::string() : net::lossy_utf8(response.body);
  auto envelope = json::from_text<Envelope>(text);
  if (!envelope) return fail(host + " returned " + status + " with a response this app could not read: " + envelope.error());
  // The envelope is parsed before this check so that the service's own message can be shown: a 429
  // with the message "Try later" fails with "Try later", and with a missing or empty message it
  // fails with the status text.
  if (response.status < 200 || response.status > 299) {
    if (!envelope->message.empty()) return fail(std::move(envelope->message));
    return fail(status);
  }
  // A success status alone is not enough: a 200 whose data is absent or null fails here, and any
  // message it carries is not shown.
  if (!envelope->data) return fail(host + " returned " + status + " with no data");
  return std::move(envelope->data->answer);
}

}  // namespace td
