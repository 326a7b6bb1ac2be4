#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "shell/bridge.h"
#include "shell/chooser.h"
#include "shell/window.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace td::shell {
namespace {

constexpr const char* SCHEME = "tunedesk";
constexpr const char* HANDLER = "tunedesk";
constexpr const char* PIECE_HANDLER = "tunedesk_piece";

// An answer longer than this reaches the page in pieces of this size, one a turn of the main loop,
// since WebKit takes an answer into the page in one go on the main loop (about 2.5 ms a megabyte).
constexpr std::size_t ANSWER_PIECE = std::size_t{4} << 20;

// The long answers the page is reading piece by piece; only the main loop touches them.
struct HeldAnswers {
  std::size_t piece = ANSWER_PIECE;
  std::uint64_t next = 1;
  std::unordered_map<std::uint64_t, std::string> held;

  [[nodiscard]] std::size_t pieces(const std::string& envelope) const { return (envelope.size() + piece - 1) / piece; }
};

struct Shell {
  const AppContext* context = nullptr;
  Bridge bridge{};
  WindowOptions options{};
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  HeldAnswers answers{};
};

// ---- answers to the page -------------------------------------------------------------------------

// A JavaScript string of an ASCII text, read in place and with its length.
JSCValue* ascii_string(JSCContext* context, std::string_view text) {
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

void set_number(JSCValue* object, const char* name, double number) {
  JSCValue* value = jsc_value_new_number(jsc_value_get_context(object), number);
  jsc_value_object_set_property(object, name, value);
  g_object_unref(value);
}

// One message's reply handle. Answered at most once, always on the main loop (WebKit objects are
// not thread-safe); one dropped without an answer answers an error, since the page would wait for
// ever.
class ReplySlot {
 public:
  ReplySlot(WebKitScriptMessageReply* reply, JSCContext* context, HeldAnswers* answers)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        answers_(answers) {}
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot() {
    if (!answered_.load()) answer(fail("The native side dropped this request without an answer."));
  }

  // The envelope is made here, on the answering thread (a task's or the in-order runner's), in the
  // answer's own buffer and all in ASCII; the main loop then only turns it into the page's string.
  void answer(Answer answer) noexcept {
    if (answered_.exchange(true)) return;
    auto* posted = new (std::nothrow) Posted{reply_, context_, answers_, {}};
    if (posted == nullptr) return;  // nothing to be done without memory; the refs are lost
    try {
      posted->envelope = answer_envelope(std::move(answer));
      escape_non_ascii(posted->envelope);
    } catch (...) {
      posted->envelope = R"({"ok":false,"error":"out of memory"})";
    }
    reply_ = nullptr;
    context_ = nullptr;
    // Runs at once when called on the main loop's own thread, else on its next turn.
    g_main_context_invoke(nullptr, &ReplySlot::deliver, posted);
  }

 private:
  struct Posted {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    HeldAnswers* answers;
    std::string envelope;
  };

  static gboolean deliver(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    HeldAnswers& answers = *posted->answers;
    JSCValue* value = nullptr;
    if (posted->envelope.size() <= answers.piece) {
      // The string is made straight from these bytes (an ASCII text needs no wider buffer on the
      // way), and the envelope goes before WebKit copies the string on to the page.
      value = ascii_string(posted->context, posted->envelope);
      std::string().swap(posted->envelope);
    } else {
      // Held here, the page asks for its pieces in turn (on_piece_message); it joins them into the
      // same envelope text.
      const std::uint64_t id = answers.next++;
      value = jsc_value_new_object(posted->context, nullptr, nullptr);
      set_number(value, "answer", static_cast<double>(id));
      set_number(value, "pieces", static_cast<double>(answers.pieces(posted->envelope)));
      answers.held.insert_or_assign(id, std::move(posted->envelope));
    }
    webkit_script_message_reply_return_value(posted->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(posted->reply);
    g_object_unref(posted->context);
    delete posted;
    return G_SOURCE_REMOVE;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  HeldAnswers* answers_;
  std::atomic<bool> answered_{false};
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  auto slot = std::make_shared<ReplySlot>(reply, jsc_value_get_context(value), &shell->answers);
  if (!jsc_value_is_string(value)) {
    slot->answer(fail("invalid request: the message must be JSON text"));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  const char* uri = webkit_web_view_get_uri(shell->view);
  const Caller caller{.window = MAIN_WINDOW, .page_url = uri != nullptr ? uri : ""};
  handle_page_message(shell->bridge, text, caller, [slot](Answer answer) { slot->answer(std::move(answer)); });
  g_free(text);
  return TRUE;
}

// A piece of a held answer: the message is [answer, piece]. The answer is let go with its last
// piece; an unknown answer or piece is answered with nothing, which the page takes for no envelope.
gboolean on_piece_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  HeldAnswers& answers = shell->answers;
  JSCContext* context = jsc_value_get_context(value);
  // Held answers are the app page's own, as every answer is: another page gets none of them.
  const char* uri = webkit_web_view_get_uri(shell->view);
  if (!is_local_page(uri != nullptr ? uri : "")) {
    JSCValue* nothing = jsc_value_new_undefined(context);
    webkit_script_message_reply_return_value(reply, nothing);
    g_object_unref(nothing);
    return TRUE;
  }
  // A whole number the page sent, or none (anything else, which then matches no answer or piece).
  auto whole = [&](guint at) -> std::optional<std::uint64_t> {
    if (!jsc_value_is_array(value)) return std::nullopt;
    JSCValue* item = jsc_value_object_get_property_at_index(value, at);
    const double n = jsc_value_is_number(item) ? jsc_value_to_double(item) : -1;
    g_object_unref(item);
    if (!(n >= 0 && n < 0x1p53) || n != std::floor(n)) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  };
  const auto id = whole(0);
  const auto piece = whole(1);
  const auto held = id ? answers.held.find(*id) : answers.held.end();
  JSCValue* answer = nullptr;
  if (held != answers.held.end() && piece && *piece < answers.pieces(held->second)) {
    const std::size_t from = *piece * answers.piece;
    answer = ascii_string(context, std::string_view(held->second).substr(from, answers.piece));
    if (from + answers.piece >= held->second.size()) answers.held.erase(held);
  } else {
    answer = jsc_value_new_undefined(context);
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// ---- the page's files ----------------------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto refuse = [&](const std::string& why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (webkit_uri_scheme_request_get_web_view(request) != shell->view || !is_local_page(uri)) {
    refuse("not a file of this page");
    return;
  }
  auto served = serve_asset(*shell->context, webkit_uri_scheme_request_get_path(request));
  if (!served) {
    refuse(served.error());
    return;
  }
  GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& h : served->headers) soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Status open_in_browser(const std::string& url);

// Every frame stays on the app's origin: a link, `location.href = …` or a dropped file that would
// leave it is dropped here. Other addresses open only through plugin:opener|open_url, or from a
// link click that asks for a new window (target "_blank", Ctrl or Shift) as opens_in_browser says.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
      if (!new_window && uri != nullptr && is_local_page(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      if (uri == nullptr || webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        return TRUE;
      const guint modifiers = webkit_navigation_action_get_modifiers(action);
      const LinkClick click{.url = uri,
                            .new_window = new_window,
                            .button = webkit_navigation_action_get_mouse_button(action),
                            .ctrl = (modifiers & GDK_CONTROL_MASK) != 0,
                            .shift = (modifiers & GDK_SHIFT_MASK) != 0,
                            .alt = (modifiers & GDK_MOD1_MASK) != 0,
                            .meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK)) != 0};
      // Nobody waits for the answer of a click; a link without a browser to take it does nothing.
      if (opens_in_browser(click)) (void)open_in_browser(uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return FALSE;
  }
  return FALSE;
}

// The page asks for nothing a browser would prompt for (location, notifications, media).
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// A page that goes (a reload, say) reads no more pieces of what it asked for.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(data)->answers.held.clear();
}

void on_view_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<Shell*>(data)->window); }

// ---- automation (test builds) --------------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->context->config.product_name.c_str());
  const auto& v = shell->context->package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), shell);
}

// ---- dialogs -------------------------------------------------------------------------------------
// Each runs on the main loop without blocking it; the page's promise waits for the choice.

template <class Request>
struct PendingDialog {
  Request request;
  Reply reply;
};

void answer_once(Reply& reply, Answer answer) {
  Reply once = std::move(reply);
  reply = nullptr;
  if (once) once(std::move(answer));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog<MessageDialogRequest>*>(data);
  const std::string& label = response == GTK_RESPONSE_OK ? pending->request.ok_label : pending->request.cancel_label;
  answer_once(pending->reply, answer_text(label));
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_message(Shell* shell, MessageDialogRequest request, Reply reply) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (request.kind == "warning") type = GTK_MESSAGE_WARNING;
  if (request.kind == "error") type = GTK_MESSAGE_ERROR;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(shell->window),
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog),
                       request.title.empty() ? shell->context->config.product_name.c_str() : request.title.c_str());
  // Plain labels: the page's texts are shown as given, with no mnemonic underscores read into them.
  GtkWidget* cancel = gtk_button_new_with_label(request.cancel_label.c_str());
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), cancel, GTK_RESPONSE_CANCEL);
  GtkWidget* ok = gtk_button_new_with_label(request.ok_label.c_str());
  gtk_widget_set_can_default(ok, TRUE);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), ok, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* pending = new PendingDialog<MessageDialogRequest>{std::move(request), std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(ok);
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name = f.name;
    for (const auto& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
      if (f.name.empty()) name += (name.empty() ? "*." : ", *.") + ext;
    }
    gtk_file_filter_set_name(filter, name.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

Answer path_answer(char* path) {
  if (path == nullptr) return answer_null();
  Answer out = answer_text(path);
  g_free(path);
  return out;
}

void on_open_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog<OpenDialogRequest>*>(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  Answer answer = answer_null();
  if (response == GTK_RESPONSE_ACCEPT && pending->request.multiple) {
    std::string list = "[";
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n != nullptr; n = n->next) {
      if (list.size() > 1) list += ',';
      list += *answer_text(static_cast<const char*>(n->data));
    }
    g_slist_free_full(names, g_free);
    answer = list + "]";
  } else if (response == GTK_RESPONSE_ACCEPT) {
    answer = path_answer(gtk_file_chooser_get_filename(chooser));
  }
  answer_once(pending->reply, std::move(answer));
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_open(Shell* shell, OpenDialogRequest request, Reply reply) {
  const GtkFileChooserAction action =
      request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.empty() ? "Open" : request.title.c_str(),
                                                  GTK_WINDOW(shell->window), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  add_filters(chooser, request.filters);
  if (request.default_path) {
    if (g_file_test(request.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, request.default_path->c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, request.default_path->c_str());
    }
  }
  auto* pending = new PendingDialog<OpenDialogRequest>{std::move(request), std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_open_response), pending);
  gtk_widget_show_all(dialog);
}

void on_save_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog<SaveDialogRequest>*>(data);
  Answer answer = response == GTK_RESPONSE_ACCEPT ? path_answer(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)))
                                                  : answer_null();
  answer_once(pending->reply, std::move(answer));
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void show_save(Shell* shell, SaveDialogRequest request, Reply reply) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.empty() ? "Save" : request.title.c_str(),
                                                  GTK_WINDOW(shell->window), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, request.filters);
  // Left to itself the chooser opens a bare name in the program's working folder.
  const auto folder = save_chooser_folder(request.default_path, g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS),
                                          g_get_home_dir());
  if (folder) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
  if (request.default_path) {
    gchar* base = g_path_get_basename(request.default_path->c_str());
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(base);
  }
  auto* pending = new PendingDialog<SaveDialogRequest>{std::move(request), std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), pending);
  gtk_widget_show_all(dialog);
}

// ---- links and the process -----------------------------------------------------------------------

Status open_in_browser(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = "open " + url + ": " + (error != nullptr ? error->message : "no application is set for it");
  if (error != nullptr) g_error_free(error);
  return fail(std::move(text));
}

// Starts the program's file, the installed update when there is one, with this process's arguments,
// then ends this process.
Status restart_process(const Shell* shell) {
  const std::filesystem::path& self = shell->bridge.updater.executable;
  if (self.empty()) return fail("restart: the program's own file cannot be found");
  const std::vector<std::string> arguments(shell->options.argv.begin() + (shell->options.argv.empty() ? 0 : 1),
                                           shell->options.argv.end());
  if (auto started = start_program(self, arguments); !started) return fail("restart: " + started.error());
  end_process(0);
}

// A download event for the page's channel, evaluated on the main loop: WebKit is not thread-safe.
struct PostedEvent {
  WebKitWebView* view;
  std::string script;
};

gboolean deliver_event(gpointer data) {
  auto* posted = static_cast<PostedEvent*>(data);
  webkit_web_view_evaluate_javascript(posted->view, posted->script.c_str(), static_cast<gssize>(posted->script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  delete posted;
  return G_SOURCE_REMOVE;
}

void send_channel_event(Shell* shell, std::int64_t channel, const std::string& event_json) {
  // Both parts are ours (an integer and download_event_json), so the script is safe to assemble.
  auto* posted = new (std::nothrow) PostedEvent{shell->view, {}};
  if (posted == nullptr) return;  // a lost progress step; the download goes on
  try {
    posted->script = "window.__tdChannel?.(" + std::to_string(channel) + ", " + event_json + ");";
  } catch (...) {
    delete posted;
    return;
  }
  // Queued behind earlier events and ahead of the download's answer, which takes the same road.
  g_main_context_invoke(nullptr, deliver_event, posted);
}

UpdaterBinding make_updater(const AppContext& context, const WindowOptions& options) {
  UpdaterBinding updater{.endpoints = context.config.updater.endpoints,
                         .policy = build_update_policy(context.config.updater),
                         .target = running_target(context.config.bundle.kind)};
  if (options.update_feed) {
    updater.endpoints = {options.update_feed->endpoint};
    if (options.update_feed->pubkey) updater.policy.pubkey = *options.update_feed->pubkey;
    updater.policy.allow_loopback_http = true;
  }
  // Found now: once an install has replaced the file, /proc/self/exe no longer names it.
  if (auto self = running_executable()) updater.executable = std::move(*self);
  return updater;
}

WebKitWebView* make_view(Shell* shell) {
  WebKitWebContext* web_context = webkit_web_context_new_ephemeral();  // the page keeps nothing across runs
  webkit_web_context_set_automation_allowed(web_context, shell->options.automation);
  if (shell->options.automation) {
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), shell);
  }
  webkit_web_context_register_uri_scheme(web_context, SCHEME, on_scheme_request, shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tunedesk", G_CALLBACK(on_script_message), shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, PIECE_HANDLER, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tunedesk_piece", G_CALLBACK(on_piece_message),
                   shell);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, shell->options.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            static_cast<gboolean>(shell->options.automation), nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web_context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), shell);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), shell);
  return view;
}

GtkWidget* make_window(Shell* shell) {
  const WindowSettings& w = shell->context->config.windows.front();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<gint>(w.width), static_cast<gint>(w.height));
  GdkGeometry limits{};
  limits.min_width = static_cast<gint>(w.min_width);
  limits.min_height = static_cast<gint>(w.min_height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  const WindowIcon& icon = shell->context->icon;
  if (!icon.rgba.empty()) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

}  // namespace

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips the sanitizer's leak check at exit; the sanitizer build still wants it.
  __lsan_do_leak_check();
#endif
  _exit(code);
}

int run_main_window(const AppContext& context, const WindowOptions& options, const SetupStep& setup) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    std::fprintf(stderr, "error while running Quarl Tunedesk: cannot open display %s\n",
                 display != nullptr && *display != '\0' ? display : "(DISPLAY is not set)");
    return EXIT_START_FAILED;
  }
  // Lives until the process ends: task threads may still answer into it. Held here so it stays
  // reachable (and is no leak) once the loop has returned.
  static Shell* live_shell = nullptr;
  auto* shell = live_shell = new Shell{.context = &context, .bridge = {.context = &context}, .options = options};
  if (options.answer_piece) shell->answers.piece = *options.answer_piece;
  shell->bridge.window = WindowOps{
      .message = [shell](MessageDialogRequest r, Reply reply) { show_message(shell, std::move(r), std::move(reply)); },
      .open = [shell](OpenDialogRequest r, Reply reply) { show_open(shell, std::move(r), std::move(reply)); },
      .save = [shell](SaveDialogRequest r, Reply reply) { show_save(shell, std::move(r), std::move(reply)); },
      .open_url = open_in_browser,
      .exit = [](int code) { end_process(code); },
      .restart = [shell] { return restart_process(shell); },
  };
  shell->bridge.in_order = std::make_shared<InOrderRunner>();
  shell->bridge.updater = make_updater(context, options);
  shell->bridge.updater.send_event = [shell](std::int64_t channel, std::string event_json) {
    send_channel_event(shell, channel, event_json);
  };
  shell->window = make_window(shell);
  shell->view = make_view(shell);
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
  const std::string start = std::string(APP_ORIGIN) + "/" + context.config.windows.front().url;
  webkit_web_view_load_uri(shell->view, start.c_str());
  gtk_widget_show_all(shell->window);

  // The page's messages are handled on this loop, so none is answered before the state exists.
  auto state = setup();
  if (!state) {
    std::fprintf(stderr, "error while running Quarl Tunedesk: %s\n", state.error().c_str());
    return EXIT_START_FAILED;
  }
  shell->bridge.state = std::move(*state);
  gtk_main();
  return 0;
}

}  // namespace td::shell
