/*
 * Builds one Messages API request from a finding, sends it with the user's key and reduces the
 * reply to plain text. explain_with_own_key loads the key and hands it to explain_with_api_key,
 * which takes its body from messages_request_body and reads the reply through the record
 * descriptions below. Failures come back as sentences for the user, and no state is kept between
 * calls.
 */
#include "ai/own_key.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "ai/prompt.h"
#include "ai/settings.h"
#include "json/record.h"
#include "net/http.h"
#include "rules/text.h"

namespace td {
namespace {

constexpr std::string_view INSTRUCTIONS =
    "You are helping a developer understand one performance finding about their own database, reported by a "
    "static analysis tool that read the database's diagnostic views. You are given the finding and the "
    "measurements behind it.\n\n"
    "Be concrete and brief \u2014 a few short paragraphs. Explain the mechanism, not the category. Where the "
    "numbers support a conclusion, cite them; where they do not, say what else would need to be checked rather "
    "than guessing. If the tool's suggested fix is a bad idea given the measurements shown, say so plainly. Do "
    "not invent table names, column names or figures that are not in the input.";

struct RequestMessage {
  std::string role{};
  std::string content{};
};

struct MessagesRequest {
  std::string model{};
  std::uint64_t max_tokens = 0;
  std::string system{};
  std::vector<RequestMessage> messages{};
};

// One typed piece of the reply; only pieces of type "text" reach the answer.
struct Block {
  std::string type{};
  std::string text{};
};

struct MessagesResponse {
  std::vector<Block> content{};
};

}  // namespace
}  // namespace td

// These specialisations must come before the first use that would instantiate them, so they stand
// ahead of the functions below. They cannot sit in the unnamed namespace, which does not enclose
// td::json.
template <>
struct td::json::RecordDesc<td::RequestMessage> {
  static constexpr std::string_view name = "RequestMessage";
  static constexpr auto fields = std::make_tuple(td::json::field("role", &td::RequestMessage::role),
                                                 td::json::field("content", &td::RequestMessage::content));
};

template <>
struct td::json::RecordDesc<td::MessagesRequest> {
  static constexpr std::string_view name = "MessagesRequest";
  static constexpr auto fields = std::make_tuple(td::json::field("model", &td::MessagesRequest::model),
                                                 td::json::field("max_tokens", &td::MessagesRequest::max_tokens),
                                                 td::json::field("system", &td::MessagesRequest::system),
                                                 td::json::field("messages", &td::MessagesRequest::messages));
};

template <>
struct td::json::RecordDesc<td::Block> {
  static constexpr std::string_view name = "Block";
  // A block of another type may carry no text. As a required field it would make the whole reply
  // unreadable; defaulted, it reads as empty and the type check skips the block.
  static constexpr auto fields =
      std::make_tuple(td::json::field("type", &td::Block::type), td::json::defaulted("text", &td::Block::text));
};

template <>
struct td::json::RecordDesc<td::MessagesResponse> {
  static constexpr std::string_view name = "Response";
  static constexpr auto fields = std::make_tuple(td::json::field("content", &td::MessagesResponse::content));
};

namespace td {

std::string_view explanation_instructions() { return INSTRUCTIONS; }

std::string messages_request_body(const Finding& finding, Engine engine, bool include_sql) {
  // include_sql acts only inside build_prompt, on the user message; the system text is the same
  // for every finding.
  const MessagesRequest request{
      .model = std::string(ANTHROPIC_MODEL),
      .max_tokens = 1024,
      .system = std::string(INSTRUCTIONS),
      .messages = {RequestMessage{.role = "user", .content = build_prompt(finding, engine, include_sql)}},
  };
  return json::to_compact(request);
}

Result<std::string> explain_with_api_key(std::string_view key, const Finding& finding, Engine engine,
                                         bool include_sql, const AnthropicEndpoint& endpoint) {
  net::Client client = TRY(net::build_client(net::ClientOptions{.timeout = endpoint.timeout}));
  // The path is appended as it stands, so base_url must not end in a slash: one that did would
  // give "//v1/messages".
  const net::Request request{
      .method = "POST",
      .url = endpoint.base_url + "/v1/messages",
      .headers = {{"x-api-key", std::string(key)},
                  {"anthropic-version", std::string(ANTHROPIC_VERSION)},
                  {"Content-Type", "application/json"}},
      .body = messages_request_body(finding, engine, include_sql),
  };
  auto sent = net::send(client, request);
  if (!sent) return fail("Could not reach the Anthropic API: " + sent.error());
  const net::Response& response = *sent;

  // The status is judged before body_error, so an error status is still reported when its body
  // could not be read; the text after the colon is then empty. A 401 gets its own message because
  // the user can mend it in Settings.
  if (response.status < 200 || response.status > 299) {
    if (response.status == 401) return fail("Anthropic rejected the API key. Check it in Settings.");
    const std::string body = response.body_error ? std::string() : net::lossy_utf8(response.body);
    return fail("The Anthropic API returned " + net::status_text(response.status) + ": " + body);
  }
  if (response.body_error) return fail("Could not read the response: " + *response.body_error);
  auto parsed = json::from_text<MessagesResponse>(response.body);
  if (!parsed) return fail("Could not read the response: " + parsed.error());

  std::string answer;
  bool first = true;
  // Blocks of type text, other, text holding "A", nothing and "B" give "A\nB". The flag, rather
  // than a test for an empty answer, decides the separator, so an empty first text block still
  // counts: "" and "B" give "\nB".
  for (const Block& block : parsed->content) {
    if (block.type != "text") continue;
    if (!first) answer += '\n';
    first = false;
    answer += block.text;
  }
  // Trimming only decides whether there is an answer; the text is returned with its white space
  // intact. A reply without text blocks also ends here.
  if (trim_white_space(answer).empty()) return fail("The model returned an empty response.");
  return answer;
}

Result<std::string> explain_with_own_key(const Finding& finding, Engine engine, bool include_sql,
                                         const AnthropicEndpoint& endpoint) {
  // Read at each call, so a key just saved or removed counts at once. A blank entry or an
  // unreadable keychain also gives none, and then no request is sent.
  const std::optional<std::string> key = load_api_key();
  if (!key) return fail("No Anthropic API key is saved. Add one in Settings, or use the explanation already in the finding.");
  return explain_with_api_key(*key, finding, engine, include_sql, endpoint);
}

}  // namespace td
