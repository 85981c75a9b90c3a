/*
 * Serves the page origin through a custom URI scheme and keeps web views on it.
 * register_page_scheme marks the scheme secure, CORS-enabled and local, then routes each request
 * to on_page_request, which holds the request until the first local file list has been taken and
 * then answers it from serve_page_request with its status, type and policy header.
 * keep_on_page_origin attaches on_decide_policy, which ignores every new window and every
 * navigation to an address outside kPageRoot.
 */
#include "page_scheme.hpp"

#include <libsoup/soup.h>

#include <string>
#include <string_view>
#include <utility>

#include "local_file_filter.hpp"
#include "page_serving.hpp"
#include "shell_state.hpp"

namespace {

constexpr char kPageScheme[] = "orlin";

void answer_page_request(ShellState& state, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null URI becomes the empty text, which does not start with kPageRoot and so is refused
  // below.
  std::string_view address = uri ? uri : "";
  if (!address.starts_with(kPageRoot)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not the page origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The whole address goes to serve_page_request, which strips the scheme and host itself.
  PageResponse answer =
      serve_page_request(*state.settings->page_table, address, state.security_policy);
  // The body moves to the heap and is freed by the GBytes free function, so the stream reads it
  // with no copy and it lives as long as the bytes do.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  if (!answer.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  }
  // The header set is handed to the response below and is not freed here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!answer.content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                answer.content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These unrefs drop only this function's references; the request holds the response it was
  // finished with.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& state = *static_cast<ShellState*>(data);
  // Nothing of the page runs before the web view refuses the files that were not picked.
  g_object_ref(request);
  after_first_local_file_list(state.local_files, [&state, request] {
    answer_page_request(state, request);
    g_object_unref(request);
  });
}

// The page is never navigated away: not by a dropped file, a link or a script.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // A response decision is left to the web view's default handling; only navigation and new-window
  // decisions get past here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  bool on_page_origin = uri != nullptr && std::string_view(uri).starts_with(kPageRoot);
  // For example, an address under kPageRoot is allowed, a file: address is ignored, and a null URI
  // is ignored too.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !on_page_origin) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE lets the default handling go on for a navigation that stays on the page origin.
  return FALSE;
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, ShellState& state) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure and CORS-enabled, so that the page's module scripts load from the page origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  // Local, so that the page may hand the player a picked file's file: address; the content rule
  // list decides which of them load.
  webkit_security_manager_register_uri_scheme_as_local(security, kPageScheme);
  // The state is passed with no destroy function, so the context never frees it.
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request, &state, nullptr);
}

void keep_on_page_origin(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}
