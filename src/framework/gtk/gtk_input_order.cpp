#include "framework/gtk/gtk_input_order.h"

namespace qv::framework {
namespace {

// The page's reports: every key press it received (progress while keys are on
// their way), and the marker, which the page's own listeners never see.
constexpr const char* kKeySeenHandler = "qvKeySeen";
constexpr const char* kKeySeenSignal = "script-message-received::qvKeySeen";
constexpr const char* kMarkerHandler = "qvKeyMarker";
constexpr const char* kMarkerSignal = "script-message-received::qvKeyMarker";
constexpr const char* kKeySeenScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var seen = handlers && handlers.qvKeySeen;
  var marker = handlers && handlers.qvKeyMarker;
  if (!seen || !marker) return;
  var postSeen = seen.postMessage.bind(seen);
  var postMarker = marker.postMessage.bind(marker);
  window.addEventListener('keydown', function (event) {
    if (!event.isTrusted) return;
    if (event.key === 'Unidentified' && event.ctrlKey && event.altKey && event.shiftKey && event.metaKey) {
      event.preventDefault();
      event.stopImmediatePropagation();
      postMarker(0);
      return;
    }
    postSeen(0);
  }, true);
})();
)JS";

// The marker: a key no keyboard has, with every modifier the page can read, so
// no input method composes with it and the page tells it from any real key.
constexpr guint kMarkerKeyval = GDK_KEY_VoidSymbol;
constexpr guint kMarkerState = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_META_MASK;

// How often a held press looks whether the page has gone quiet.
constexpr guint kQuietCheckMs = 100;

// The event the display is handing to the toolkit, and whether the display's
// events pass through `dispatch_display_event` yet. Events the toolkit gets any
// other way were made by a program (the engine handing back a key the page did
// not handle, the driver of the tests, a replay from here) and are never held:
// the engine's re-sent key would otherwise reach the page twice.
const GdkEvent* display_event = nullptr;
bool display_handler_installed = false;

void dispatch_display_event(GdkEvent* event, gpointer) {
  const GdkEvent* outer = display_event;
  display_event = event;
  gtk_main_do_event(event);
  display_event = outer;
}

bool is_key_press(const GdkEvent* event) { return event->type == GDK_KEY_PRESS; }

bool is_key(const GdkEvent* event) {
  return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
}

bool is_button_press(const GdkEvent* event) {
  return event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS ||
         event->type == GDK_3BUTTON_PRESS || event->type == GDK_TOUCH_BEGIN;
}

bool is_repeat_press(const GdkEvent* event) {
  return event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS;
}

// The input whose order against a held press counts.
bool is_ordered_input(const GdkEvent* event) {
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool InputOrder::is_marker(const GdkEvent* event) {
  return event->type == GDK_KEY_PRESS && event->key.keyval == kMarkerKeyval &&
         (event->key.state & kMarkerState) == kMarkerState;
}

InputOrder::~InputOrder() {
  if (release_source_) g_source_remove(release_source_);
  if (quiet_source_) g_source_remove(quiet_source_);
  drop_held();
  if (view_) {
    if (input_handler_) g_signal_handler_disconnect(view_, input_handler_);
    if (ended_handler_) g_signal_handler_disconnect(view_, ended_handler_);
    g_object_unref(view_);
  }
  if (content_) {
    if (seen_handlers_) g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, kKeySeenHandler);
    webkit_user_content_manager_unregister_script_message_handler(content_, kMarkerHandler);
    g_object_unref(content_);
  }
}

void InputOrder::watch(WebKitWebView* view, WebKitUserContentManager* content) {
  if (!display_handler_installed) {
    // The toolkit's own handler is gtk_main_do_event, which this one calls.
    gdk_event_handler_set(&dispatch_display_event, nullptr, nullptr);
    display_handler_installed = true;
  }
  view_ = WEBKIT_WEB_VIEW(g_object_ref(view));
  content_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
  WebKitUserScript* script =
      webkit_user_script_new(kKeySeenScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content_, kKeySeenHandler);
  webkit_user_content_manager_register_script_message_handler(content_, kMarkerHandler);
  g_signal_connect(content_, kKeySeenSignal, G_CALLBACK(&InputOrder::on_key_seen), this);
  g_signal_connect(content_, kMarkerSignal, G_CALLBACK(&InputOrder::on_marker_seen), this);
  seen_handlers_ = true;
  ended_handler_ = g_signal_connect(view_, "web-process-terminated",
                                    G_CALLBACK(&InputOrder::on_process_ended), this);
  // "event" comes before the view's own handling of each event, so an event
  // held here never reaches the engine until it is handed on.
  input_handler_ = g_signal_connect(view_, "event", G_CALLBACK(&InputOrder::on_input), this);
}

void InputOrder::page_committed() {
  if (!held_.empty()) give_up();
}

gboolean InputOrder::on_input(GtkWidget*, GdkEvent* event, gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  if (!is_ordered_input(event) || is_marker(event)) return GDK_EVENT_PROPAGATE;
  if (event == display_event) {
    if (!self->held_.empty() && !self->made_before_hold(event)) {
      self->hold(event);
      return GDK_EVENT_STOP;
    }
    if (self->held_.empty() && is_button_press(event) && self->keys_since_marker_) {
      self->hold(event);
      if (!self->send_marker()) self->give_up();
      return GDK_EVENT_STOP;
    }
  }
  if (is_key_press(event)) self->keys_since_marker_ = true;
  return GDK_EVENT_PROPAGATE;
}

void InputOrder::on_key_seen(WebKitUserContentManager*, WebKitJavascriptResult*,
                             gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  self->last_progress_ = std::chrono::steady_clock::now();
}

void InputOrder::on_marker_seen(WebKitUserContentManager*, WebKitJavascriptResult*,
                                gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  self->last_progress_ = std::chrono::steady_clock::now();
  // A marker given up on may still come, before a later one: it is counted
  // towards that one, which it can only hand on early.
  if (self->markers_seen_ < self->markers_sent_) ++self->markers_seen_;
  if (!self->held_.empty() && self->markers_seen_ == self->markers_sent_) self->schedule_release();
}

void InputOrder::on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason,
                                  gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  if (!self->held_.empty()) self->give_up();
}

gboolean InputOrder::on_release_due(gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  self->release_source_ = 0;
  self->release();
  return G_SOURCE_REMOVE;
}

gboolean InputOrder::on_quiet_check(gpointer self_ptr) {
  auto* self = static_cast<InputOrder*>(self_ptr);
  if (self->held_.empty()) {
    self->quiet_source_ = 0;
    return G_SOURCE_REMOVE;
  }
  if (std::chrono::steady_clock::now() - self->last_progress_ >= kInputOrderQuietLimit)
    self->give_up();
  return G_SOURCE_CONTINUE;
}

bool InputOrder::made_before_hold(const GdkEvent* event) const {
  // Only keys come late from the display: an input method hands them back
  // after its own round trip. Time 0 is an event a program made.
  if (!is_key(event) || held_since_ == 0) return false;
  const guint32 time = gdk_event_get_time(event);
  return time != 0 && static_cast<gint32>(time - held_since_) < 0;
}

void InputOrder::hold(const GdkEvent* event) {
  if (held_.empty()) {
    held_since_ = gdk_event_get_time(event);
    last_progress_ = std::chrono::steady_clock::now();
    if (!quiet_source_)
      quiet_source_ = g_timeout_add(kQuietCheckMs, &InputOrder::on_quiet_check, this);
  }
  held_.push_back(gdk_event_copy(event));
}

bool InputOrder::send_marker() {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_));
  if (!window) return false;
  GdkEvent* marker = gdk_event_new(GDK_KEY_PRESS);
  marker->key.window = GDK_WINDOW(g_object_ref(window));
  marker->key.send_event = TRUE;
  marker->key.time = GDK_CURRENT_TIME;
  marker->key.keyval = kMarkerKeyval;
  marker->key.state = kMarkerState;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window)))
    gdk_event_set_device(marker, gdk_seat_get_keyboard(seat));
  ++markers_sent_;
  keys_since_marker_ = false;
  last_progress_ = std::chrono::steady_clock::now();
  // Straight to the view: the engine queues it behind the keys it holds.
  gtk_widget_event(GTK_WIDGET(view_), marker);
  gdk_event_free(marker);
  return true;
}

void InputOrder::give_up() {
  markers_seen_ = markers_sent_;
  giving_up_ = true;
  schedule_release();
}

void InputOrder::schedule_release() {
  // From an idle: the display's queued events (a double click's second press
  // comes right behind the first) reach the held ones before the replay.
  if (!release_source_) release_source_ = g_idle_add(&InputOrder::on_release_due, this);
}

void InputOrder::release() {
  while (!held_.empty() && markers_seen_ == markers_sent_) {
    GdkEvent* event = held_.front();
    // Keys handed on from the held events before this press go ahead of it.
    if (is_button_press(event) && keys_since_marker_ && !giving_up_ && send_marker()) return;
    held_.pop_front();
    // The engine passes over a press followed by the double or triple press
    // the toolkit made of it (it looks ahead in the display's queue for it);
    // replayed, that press would give the page a click too many.
    const bool repeated =
        event->type == GDK_BUTTON_PRESS && !held_.empty() && is_repeat_press(held_.front());
    if (!repeated) gtk_main_do_event(event);
    gdk_event_free(event);
  }
  if (held_.empty()) {
    giving_up_ = false;
    held_since_ = 0;
  }
}

void InputOrder::drop_held() {
  for (GdkEvent* event : held_) gdk_event_free(event);
  held_.clear();
}

}  // namespace qv::framework
