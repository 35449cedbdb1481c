/* qv-bare-webview: the floor of the program's start and of its command round
 * trip. A bare WebKitGTK window with nothing of the program's own: no
 * framework, no start-up, no commands.
 *
 *   qv-bare-webview load <dist-dir> <data-dir>
 *       serves the files of <dist-dir> on the custom scheme qvapp (read from
 *       disk per request, "/" is index.html), loads
 *       qvapp://app.localhost/?mode=staff with its website data in
 *       <data-dir>, prints "ready" once the load has finished and exits.
 *   qv-bare-webview roundtrip <count> <data-dir>
 *       a page script sends <count> script messages one after another, each
 *       answered with a reply; prints "roundtrip <microseconds per call>"
 *       (the page's own clock) and exits.
 *
 * Exit status 0 on success, 1 on a failed load, 2 on bad arguments. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *dist_dir;
static int status = 1;

static const char *mime_of(const char *path) {
  static const struct {
    const char *ext, *mime;
  } types[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".woff2", "font/woff2"},              {".woff", "font/woff"},
  };
  const char *dot = strrchr(path, '.');
  if (dot)
    for (size_t i = 0; i < sizeof types / sizeof types[0]; i++)
      if (strcmp(dot, types[i].ext) == 0) return types[i].mime;
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
  (void)unused;
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (!path || strcmp(path, "/") == 0 || strcmp(path, "") == 0) path = "/index.html";
  char *file = g_build_filename(dist_dir, path, NULL);
  gchar *contents = NULL;
  gsize length = 0;
  GError *error = NULL;
  if (strstr(path, "..") || !g_file_get_contents(file, &contents, &length, &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  GInputStream *stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, mime_of(path));
  g_object_unref(stream);
  g_free(file);
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer unused) {
  (void)view;
  (void)unused;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("ready\n");
  fflush(stdout);
  status = 0;
  gtk_main_quit();
}

static gboolean on_failed(WebKitWebView *view, WebKitLoadEvent event, gchar *uri, GError *error,
                          gpointer unused) {
  (void)view;
  (void)event;
  (void)unused;
  fprintf(stderr, "qv-bare-webview: %s: %s\n", uri, error->message);
  gtk_main_quit();
  return TRUE;
}

/* Every message is answered at once with a short text, as a command's answer. */
static gboolean on_message(WebKitUserContentManager *manager, JSCValue *value,
                           WebKitScriptMessageReply *reply, gpointer unused) {
  (void)manager;
  (void)unused;
  JSCContext *js = jsc_value_get_context(value);
  if (jsc_value_is_number(value)) {
    printf("roundtrip %.3f\n", jsc_value_to_double(value));
    fflush(stdout);
    status = 0;
    gtk_main_quit();
  }
  JSCValue *answer = jsc_value_new_string(js, "{\"resolved\":null}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

static const char kRoundTripPage[] =
    "<!doctype html><meta charset=utf-8><script>"
    "addEventListener('load', async () => {"
    "  const channel = window.webkit.messageHandlers.bench;"
    "  const count = COUNT;"
    "  for (let i = 0; i < 50; i++) JSON.parse(await channel.postMessage(JSON.stringify({ command: 'warm', args: {} })));"
    "  const start = performance.now();"
    "  for (let i = 0; i < count; i++) JSON.parse(await channel.postMessage(JSON.stringify({ command: 'call', args: {} })));"
    "  channel.postMessage((performance.now() - start) * 1000 / count);"
    "});"
    "</script>";

int main(int argc, char **argv) {
  if (argc != 4 || (strcmp(argv[1], "load") != 0 && strcmp(argv[1], "roundtrip") != 0)) {
    fprintf(stderr, "usage: qv-bare-webview load <dist-dir> <data-dir> | roundtrip <count> <data-dir>\n");
    return 2;
  }
  const gboolean load = strcmp(argv[1], "load") == 0;
  /* The program's engine settings: CPU rasterisation (its GTK host sets the same). */
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  gtk_init(&argc, &argv);

  char *cache = g_build_filename(argv[3], "cache", NULL);
  WebKitWebsiteDataManager *data = webkit_website_data_manager_new(
      "base-data-directory", argv[3], "base-cache-directory", cache, NULL);
  WebKitWebContext *context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  g_free(cache);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  if (load) {
    dist_dir = argv[2];
    webkit_web_context_register_uri_scheme(context, "qvapp", serve, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "qvapp");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qvapp");
  } else {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", NULL);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                     NULL);
  }

  WebKitWebView *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", content, NULL));
  /* ... and no GL compositing (its GTK host sets the same). */
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_failed), NULL);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  if (load) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    webkit_web_view_load_uri(view, "qvapp://app.localhost/?mode=staff");
  } else {
    GString *page = g_string_new(kRoundTripPage);
    const char *at = strstr(page->str, "COUNT");
    const gssize pos = at - page->str;
    g_string_erase(page, pos, 5);
    g_string_insert(page, pos, argv[2]);
    webkit_web_view_load_html(view, page->str, "http://127.0.0.1/");
    g_string_free(page, TRUE);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return status;
}
