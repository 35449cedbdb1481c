// Keeps a web view's keys and clicks in the order the user made them.
//
// The engine hands key presses to its web process one at a time, each only
// after the one before was handled, while a mouse button goes over at once: a
// click made right after keys typed at machine speed reached the page before
// the last keys, and a save clicked so stored what the field held some keys
// earlier. So a button press made after keys reached the view is held in the
// window, and so is every mouse and key event after it, while a marker key
// press goes to the engine behind the keys: the engine's own queue brings it to
// the page after every key before it. The page's first "keydown" listener (a
// top-frame user script added before any page script) reports the marker
// through a script message handler of its own and keeps it from the page's
// listeners; then the held events go to the engine in their order.
//
// The engine's queue is asked rather than keys counted: keys an input method
// takes for its composition, or hands back later, and keys the page leaves
// unhandled (which the engine passes to the window a second time) never match
// a count of the page's key events, and the marker comes behind all of them.
// Events the display made before the held press (keys an input method hands
// back late) go on at once, as they would have without the press.
//
// A press is held no longer than `kInputOrderQuietLimit` without the page
// reporting a key press (a marker the page never gets: a window whose page is
// not loaded, the engine's own dialog in the view, a hung web process); a new
// document or an ended web process hands the held events on at once.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>

namespace qv::framework {

inline constexpr std::chrono::milliseconds kInputOrderQuietLimit{3000};

class InputOrder {
 public:
  InputOrder() = default;
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;
  ~InputOrder();

  // Watches `view`, whose user content manager is `content`: adds the page's
  // key report and connects to the view's input. Call once, before the view
  // loads a page; `view` and `content` outlive this object's watching (the
  // destructor disconnects).
  void watch(WebKitWebView* view, WebKitUserContentManager* content);

  // The page's document changed: the marker may be gone with the old one.
  void page_committed();

  // Whether `event` is the marker key press (as built here, or as an input
  // method hands it back).
  static bool is_marker(const GdkEvent* event);

 private:
  static gboolean on_input(GtkWidget*, GdkEvent* event, gpointer self);
  static void on_key_seen(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_marker_seen(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_release_due(gpointer self);
  static gboolean on_quiet_check(gpointer self);

  // Whether the display made `event` before the first held event.
  bool made_before_hold(const GdkEvent* event) const;
  void hold(const GdkEvent* event);
  // Sends the marker behind the keys the view has taken; false when the view
  // cannot take it (not realized).
  bool send_marker();
  // Hands the held events to the engine in order, up to a button press that
  // keys handed meanwhile make wait for a marker again.
  void release();
  // Gives up waiting: every held event goes on in order.
  void give_up();
  void schedule_release();
  void drop_held();

  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  gulong input_handler_ = 0;
  bool seen_handlers_ = false;
  gulong ended_handler_ = 0;
  // A key press reached the engine since the last marker was sent.
  bool keys_since_marker_ = false;
  std::uint64_t markers_sent_ = 0;
  std::uint64_t markers_seen_ = 0;
  std::deque<GdkEvent*> held_;
  // The display's time of the first held event (0: an event made by a program).
  guint32 held_since_ = 0;
  bool giving_up_ = false;
  guint release_source_ = 0;
  guint quiet_source_ = 0;
  std::chrono::steady_clock::time_point last_progress_;
};

}  // namespace qv::framework
