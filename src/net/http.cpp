/*
 * Carries out single HTTP exchanges on a libcurl easy handle. build_client() starts libcurl and
 * makes the handle; send() checks the request, clears the handle, sets its options and blocks
 * while curl runs. During that run on_header and on_body fill one Exchange on send()'s stack, or
 * on_body passes the bytes to the request's on_chunk. Whether a final status had arrived then
 * decides if a failure becomes send()'s error or the response's body_error. The remaining
 * functions look up headers and turn status codes and raw bytes into text.
 */
#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "json/ascii.h"
#include "json/utf8.h"

namespace td::net {
namespace {

// Frees the whole chain from its head, so a HeaderList must hold the first node.
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// curl_global_init is not safe to race with itself; every client passes through here first.
CURLcode global_init() {
  // Every later call gets the stored result of the first, so a failed start is reported again and
  // not retried.
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// Accepts a non-empty run of HTTP token characters: `X-Id` passes, `X Id` and `X:Id` do not. Since
// ':' and ';' are refused, a header name cannot turn into one of curl's special "Name:" or "Name;"
// forms in header_list().
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// The length 3 is needed: built from the bare literal, the set would end before its NUL.
bool has_line_break_or_nul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// CR and LF are cut only at the end, where curl leaves the line's terminator: " text/html\r\n"
// becomes "text/html".
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// What the callbacks see of one exchange.
struct Exchange {
  // Borrowed from send()'s caller; on_body reads on_chunk through it.
  const Request* request = nullptr;
  ResponseHead head{};
  // A final (non-1xx) status line has arrived.
  bool has_status = false;
  std::string body{};
  // Set only when on_chunk refused a piece; send() prefers it to curl's own message.
  std::optional<std::string> sink_error{};
};

// curl calls this once per complete header line, the status line and the closing blank line
// included. The data is not NUL-terminated, and returning anything but n would abort the transfer,
// so lines that are skipped return n too.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200": the code is the second word. A 1xx reply is interim and
    // the real one follows; its headers are not the reply's.
    const std::size_t space = line.find(' ');
    // For "HTTP/2 200" the space is at 6, so indexes 7 to 9 give 2, 20, 200. Without a space or a
    // leading digit the code stays 0, which does not count as a status.
    int code = 0;
    if (space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        code = code * 10 + (line[i] - '0');
      }
    }
    // Replacing the whole head drops what an interim reply left: after a 103 and then a 200, only
    // the headers of the 200 remain.
    ex.head = ResponseHead{.status = code};
    ex.has_status = code >= 200;
    return n;
  }
  const std::string_view trimmed = trim_ows(line);
  if (trimmed.empty()) return n;
  // With no header before it, an indented line falls through and is read as an ordinary one.
  if ((line.front() == ' ' || line.front() == '\t') && !ex.head.headers.empty()) {
    // An obsolete folded line continues the previous header's value.
    ex.head.headers.back().value += ' ';
    ex.head.headers.back().value += trimmed;
    return n;
  }
  // Only the first colon separates: "X-Time: 10:30" gives the value "10:30".
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  ex.head.headers.push_back(
      Header{.name = std::string(line.substr(0, colon)), .value = std::string(trim_ows(line.substr(colon + 1)))});
  return n;
}

// Called as often as curl has data, with pieces of any size. They may hold NUL bytes, so the
// length is passed along explicitly.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (!ex.request->on_chunk) {
    ex.body.append(data, n);
    return n;
  }
  if (Status st = ex.request->on_chunk(ex.head, std::string_view(data, n)); !st) {
    ex.sink_error = std::move(st).error();
    return 0;  // anything but n makes curl stop with a write error
  }
  return n;
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return find_header(headers, name).has_value();
}

// Caller's headers come first, in order and with duplicates kept; the removal lines follow. curl
// does not copy the list, so the result has to live until the transfer ends.
[[nodiscard]] Result<HeaderList> header_list(const Request& request) {
  HeaderList list;
  const auto add = [&](const std::string& line) -> Status {
    // Copies the line and returns the head of the list, or null with the old list untouched and
    // still owned by `list`.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return fail("out of memory while building the request headers");
    (void)list.release();
    // `next` is usually the very head `list` held; without the release before it, this reset would
    // free the list just extended.
    list.reset(next);
    return {};
  };
  for (const Header& h : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    TRY_STATUS(add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value));
  }
  // "Name:" removes a header curl would add by itself.
  for (const char* own : {"Accept", "Expect"}) {
    if (!has_header(request.headers, own)) TRY_STATUS(add(std::string(own) + ":"));
  }
  // Same condition as sends_body in send(); keep the two in step. Given a body, curl would
  // otherwise add a form Content-Type of its own.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    if (!has_header(request.headers, "Content-Type")) TRY_STATUS(add("Content-Type:"));
  }
  return list;
}

[[nodiscard]] Status check_request(const Request& request) {
  if (!is_token(request.method)) return fail("invalid HTTP method `" + request.method + "`");
  // curl takes the address as a C string, so it would stop at the NUL and request a different one.
  if (request.url.find('\0') != std::string::npos) return fail("the address holds a NUL character");
  for (const Header& h : request.headers) {
    if (!is_token(h.name)) return fail("invalid header name `" + h.name + "`");
    // The value may be a secret; the message names the header only.
    if (has_line_break_or_nul(h.value))
      return fail("the value of header " + h.name + " holds a line break or NUL character");
  }
  return {};
}

// Prefers the detailed text curl wrote to the buffer and falls back to the generic one for the
// code. The buffer must start out zeroed, as in send().
std::string curl_error(CURLcode code, const char* buffer) {
  if (buffer[0] != '\0') {
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  return curl_easy_strerror(code);
}

}  // namespace

Result<Client> build_client(ClientOptions options) {
  if (const CURLcode code = global_init(); code != CURLE_OK) return fail(curl_easy_strerror(code));
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return fail("could not start the HTTP client");
  // Copies of a Client share this one handle; it is cleaned up when the last copy goes.
  return Client{.handle = std::shared_ptr<void>(handle, [](void* h) { curl_easy_cleanup(static_cast<CURL*>(h)); }),
                .options = options};
}

Result<Response> send(Client& client, const Request& request) {
  TRY_STATUS(check_request(request));
  CURL* curl = static_cast<CURL*>(client.handle.get());
  if (curl == nullptr) return fail("the HTTP client was not built");
  // Drops every option of the previous request, so a HEAD or custom method does not carry over,
  // while open connections stay available for reuse.
  curl_easy_reset(curl);
  HeaderList headers = TRY(header_list(request));

  Exchange ex{.request = &request};
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Any other scheme, such as file, makes the transfer itself fail.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // A proxy's answer to CONNECT is not the reply; seen as one, a failure inside the tunnel would
  // pass for a reply whose body broke off.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Signals cannot reach the right thread in a threaded program; curl's resolver does not need them.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate matches the host name, on top of the chain check above.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(client.options.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.options.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);

  const bool sends_body = !request.body.empty() || request.method == "POST" || request.method == "PUT";
  if (request.method == "GET" && !sends_body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Tells curl to expect no body; a mere change of the method word would leave it waiting for
    // one.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    // Changes only the method word. A DELETE without a body is otherwise shaped like a GET; a GET
    // with a body comes here too and keeps its name.
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (sends_body) {
      // The explicit size lets a body contain NUL bytes. curl reads the body in place, so it must
      // stay unchanged during the transfer.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  const CURLcode code = curl_easy_perform(curl);
  // The handle keeps pointers to these; none may outlive the call.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

  // A time-out after only a 103 fails here; one halfway through the body of a 200 returns the
  // response with the part received.
  if (code != CURLE_OK && !ex.has_status) return fail(curl_error(code, error_buffer));
  Response response{.status = ex.head.status, .headers = std::move(ex.head.headers), .body = std::move(ex.body)};
  // A refused chunk also makes curl report a write error, so the sink's own reason is tested
  // first.
  if (ex.sink_error) {
    response.body_error = std::move(ex.sink_error);
  } else if (code != CURLE_OK) {
    response.body_error = curl_error(code, error_buffer);
  }
  return response;
}

// The view points into `headers` and is valid only while that vector is unchanged. A header with
// an empty value yields an empty view, not none.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// The views refer to string literals and never expire. Gaps in the list, such as 306, give none.
std::optional<std::string_view> reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

// Pads to three digits: 7 becomes "007 <unknown status code>".
std::string status_text(int status) {
  std::string code = std::to_string(status);
  while (code.size() < 3) code.insert(code.begin(), '0');
  return code + " " + std::string(reason_phrase(status).value_or("<unknown status code>"));
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  // A starting size only: one bad byte turns into three, so the output can outgrow it.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass for ASCII without the
    // cast.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    const json::detail::Utf8Prefix p = json::detail::utf8_prefix(bytes, i);
    if (p.need != 0 && p.have == p.need) {
      out.append(bytes.substr(i, p.have));
    } else {
      // One U+FFFD for the maximal subpart: the lead byte and as many of its continuation bytes as
      // could still have formed a well-formed sequence.
      out.append(replacement);
    }
    // Steps over what was examined: with need 3 and have 2, one replacement stands for both bytes.
    // The minimum of 1 keeps the loop moving when have is 0.
    i += std::max<std::size_t>(p.have, 1);
  }
  return out;
}

}  // namespace td::net
