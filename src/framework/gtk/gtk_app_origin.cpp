/*
 * Serves the application's pages to WebKit over a custom URI scheme. Registration hands WebKit the
 * `App` pointer and a callback; for each request the callback cuts the origin off the URI,
 * resolves the remaining path in the configured assets and answers with the bytes or a 404.
 * Building page URLs and parsing request URIs both start from the same origin string, so the two
 * stay in step.
 */
#include "framework/gtk/gtk_app_origin.h"

#include <libsoup/soup.h>

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/desktop_host.h"

namespace qv::framework {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer app_ptr) {
  auto* app = static_cast<App*>(app_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null URI becomes an empty text, which lacks the origin prefix and so ends in the 404 below.
  auto path = app_path_of(uri ? uri : "");
  std::optional<Asset> asset;
  if (path && app->config().assets) asset = app->config().assets->resolve(*path);
  if (!asset) {
    // Static because the stream refers to these bytes without copying them and may be read after
    // this function returned.
    static constexpr char kNotFound[] = "not found";
    GInputStream* stream =
        g_memory_input_stream_new_from_data(kNotFound, sizeof(kNotFound) - 1, nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, sizeof(kNotFound) - 1);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  // The bytes move into a heap string owned by the `GBytes`, whose free function deletes it with
  // the last reference. The stream holds its own reference, so the unrefs below don't cut off a
  // body still being sent.
  auto* bytes_owner = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_owner->data(), bytes_owner->size(),
      [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", app_origin().c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  if (asset->csp)
    soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

std::string app_origin() {
  std::string origin(kDesktopScheme);
  origin += "://";
  origin += kAppHost;
  return origin;
}

// An empty path gives the origin plus "/", and "?mode=staff" gives the origin plus "/?mode=staff".
std::string page_url(std::string_view relative) {
  std::string url = app_origin();
  if (relative.empty() || relative.front() != '/') url += '/';
  url += relative;
  return url;
}

std::optional<std::string> app_path_of(std::string_view uri) {
  const std::string origin = app_origin();
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (rest.empty()) return std::string("/");
  // The prefix test alone would also accept a longer host that begins with this one; requiring "/"
  // right after the origin refuses it.
  if (rest.front() != '/') return std::nullopt;
  return std::string(rest);
}

void register_app_origin(WebKitWebContext* context, App& app) {
  const std::string scheme(kDesktopScheme);
  // `app` is passed as a bare pointer with no destroy callback, so the context doesn't keep it
  // alive.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qv::framework
