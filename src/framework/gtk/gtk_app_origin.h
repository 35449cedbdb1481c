// The application origin in the GTK host's web views: its URLs and the URI
// scheme that answers them from the embedded asset table. Included only by the
// GTK host's sources; main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

namespace qv::framework {

class App;

// "<scheme>://<host>" of the application origin.
std::string app_origin();

// The URL of `relative` (a path, with or without its leading "/") on the origin.
std::string page_url(std::string_view relative);

// Path (with query) of an application-origin URI, or nothing for other origins.
std::optional<std::string> app_path_of(std::string_view uri);

// Registers the origin's scheme in `context` as secure and CORS-enabled, its
// requests answered from `app`'s asset table (fallbacks and Content-Security-Policy
// header included; 404 for what the table lacks). `app` outlives the context.
void register_app_origin(WebKitWebContext* context, App& app);

}  // namespace qv::framework
