// The window's file chooser for a page's file field: Korean title and buttons,
// the filter of the types the field accepts (either letter case), and GTK's own
// strings in Korean; a page's question drawn by the window wraps its Korean
// between words. Runs on a virtual display of its own; screenshots of the
// chooser over a window of 1024×720 and 1440×960 go to test-output/screenshots/.
#include "framework/gtk/gtk_dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gtk/gtk_language.h"
#include "unit/gtk_host/xvfb_display.h"

namespace qv::framework {
namespace {

// googletest builds a new fixture object for each test, so the outcome of the shared setup lives
// in static members. The alias `ScriptDialog` further down is this same class under a second suite
// name, so its suite runs the static setup again.
class FileChooser : public ::testing::Test {
 protected:
  // Only stores the two results; `SetUp` checks them before each test, so a failed setup is
  // reported by every test that depends on it.
  static void SetUpTestSuite() {
    korean_ = speak_korean();
    opened_ = qv::testing::XvfbDisplay::open();
  }
  // A fatal assertion here makes googletest skip the test body, so no widget is built without the
  // locale or the display.
  void SetUp() override {
    ASSERT_TRUE(korean_) << "the Korean locale " << kKoreanLocale
                         << " is missing; scripts/setup generates it";
    ASSERT_EQ(opened_, "");
  }

  // The null check lets a dialog that lacks this button fail the caller's comparison with a Korean
  // label, instead of handing null to GTK.
  static std::string button_label(GtkWidget* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    return button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
  }

  // `contains` tells GTK which fields of the info are filled; a rule that needs another field is
  // passed over. One matching rule, by name or by MIME type, is enough for true.
  static bool filter_takes(GtkFileFilter* filter, const char* name, const char* mime) {
    GtkFileFilterInfo info{};
    info.contains =
        static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_MIME_TYPE);
    info.display_name = name;
    info.mime_type = mime;
    return gtk_file_filter_filter(filter, &info);
  }

  static inline bool korean_ = false;
  static inline std::string opened_;
};

TEST(FileTypes, NameAndPatternsFollowTheAcceptList) {
  // `patterns` and `mimes` go in; `name` and `globs` are expected back, the globs in exactly this
  // order.
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> mimes;
    std::string name;
    std::vector<std::string> globs;
  };
  // An extension named by both lists counts once: "*.csv" with "text/csv" gives the single glob
  // "*.[cC][sS][vV]", where each bracket pair takes either letter case. One MIME type can also
  // give several globs, as "image/jpeg" gives jpg and jpeg. An unknown type still yields a value,
  // with a general name and no globs.
  const Case cases[] = {
      // the customer import: ".csv,text/csv"
      {{"*.csv"}, {"text/csv"}, "CSV 파일 (*.csv)", {"*.[cC][sS][vV]"}},
      {{}, {"text/csv"}, "CSV 파일 (*.csv)", {"*.[cC][sS][vV]"}},
      {{".qvbackup"}, {}, "QVBACKUP 파일 (*.qvbackup)", {"*.[qQ][vV][bB][aA][cC][kK][uU][pP]"}},
      {{"*.md"},
       {"text/markdown", "text/plain"},
       "MD, TXT 파일 (*.md, *.txt)",
       {"*.[mM][dD]", "*.[tT][xX][tT]"}},
      {{},
       {"image/png", "image/jpeg", "image/webp"},
       "이미지 파일 (*.png, *.jpg, *.jpeg, *.webp)",
       {"*.[pP][nN][gG]", "*.[jJ][pP][gG]", "*.[jJ][pP][eE][gG]", "*.[wW][eE][bB][pP]"}},
      {{"*.JSON"}, {"application/json"}, "JSON 파일 (*.json)", {"*.[jJ][sS][oO][nN]"}},
      {{}, {"application/x-unknown"}, "허용된 파일", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto types = file_types_for(c.patterns, c.mimes);
    ASSERT_TRUE(types.has_value());
    EXPECT_EQ(types->name, c.name);
    EXPECT_EQ(types->patterns, c.globs);
  }
  EXPECT_FALSE(file_types_for({}, {}).has_value()) << "no accept list: every file";
  // A bare "*" accepts everything, so it counts as no restriction even though the list is not
  // empty.
  EXPECT_FALSE(file_types_for({"*"}, {}).has_value());
}

TEST_F(FileChooser, SpeaksKoreanAndOffersTheAcceptedTypes) {
  const auto csv = file_types_for({"*.csv"}, {"text/csv"});
  GtkWidget* dialog = new_file_chooser(nullptr, csv, false);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "파일 선택");
  EXPECT_EQ(button_label(dialog, GTK_RESPONSE_CANCEL), "취소");
  EXPECT_EQ(button_label(dialog, GTK_RESPONSE_ACCEPT), "열기");
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));

  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "CSV 파일 (*.csv)");
  // The generic MIME type in these two checks leaves the name to decide, the second time in
  // capitals. The next name has no extension, so there only "text/csv" can match.
  EXPECT_TRUE(filter_takes(filter, "고객명단.csv", "application/octet-stream"));
  EXPECT_TRUE(filter_takes(filter, "EXPORT.CSV", "application/octet-stream"));
  EXPECT_TRUE(filter_takes(filter, "명단", "text/csv"));
  EXPECT_FALSE(filter_takes(filter, "사진.png", "image/png"));
  // The returned list belongs to the caller but the filters in it stay with the chooser, hence
  // `g_slist_free` without unreferencing the elements.
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
  EXPECT_EQ(g_slist_length(filters), 1u) << "only the types the field accepts";
  g_slist_free(filters);
  // GTK itself holds a reference to a toplevel window, so it stays alive until it is destroyed
  // explicitly.
  gtk_widget_destroy(dialog);

  // Without accepted types the chooser must have no filter at all; the last argument, now true,
  // switches on multiple selection.
  GtkWidget* any = new_file_chooser(nullptr, std::nullopt, true);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(any)));
  EXPECT_EQ(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(any)), nullptr);
  gtk_widget_destroy(any);
}

TEST_F(FileChooser, GtkOwnStringsAreKorean) {
  // Strings GTK draws itself in the chooser: its places and its columns.
  for (const char* text : {"Other Locations", "Recent", "Name", "Size", "Modified"}) {
    // gettext hands back the very text it was asked for when the catalogue has no translation, so
    // an unchanged string means a missing one.
    const std::string shown = g_dgettext("gtk30", text);
    EXPECT_NE(shown, text) << "GTK shows \"" << text << "\" untranslated";
  }
}

TEST_F(FileChooser, ScreenshotsOverTheWindowAtBothSizes) {
  const auto csv = file_types_for({"*.csv"}, {"text/csv"});
  for (const auto& [width, height] : {std::pair{1024, 720}, std::pair{1440, 960}}) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_widget_show_all(window);
    GtkWidget* dialog = new_file_chooser(GTK_WINDOW(window), csv, false);
    gtk_widget_show_all(dialog);
    // The size is part of the name, as in "1024x720-file-chooser.png", so the second pass does not
    // overwrite the first picture.
    const auto name = std::to_string(width) + "x" + std::to_string(height) + "-file-chooser.png";
    EXPECT_TRUE(
        qv::testing::XvfbDisplay::shoot(dialog, qv::testing::XvfbDisplay::screenshots() / name));
    gtk_widget_destroy(dialog);
    gtk_widget_destroy(window);
  }
}

// The lines of a shown dialog's message as laid out: the message, each line's place in it and
// width, and the label's width.
struct MessageLines {
  std::string text;
  struct Line {
    // Pango counts `start` and `length` in UTF-8 bytes, not characters: a Hangul syllable takes
    // three. That is why they can index `text` directly.
    size_t start = 0;
    size_t length = 0;
    int width = 0;
  };
  std::vector<Line> lines;
  int width = 0;

  std::string line(size_t i) const { return text.substr(lines[i].start, lines[i].length); }
  // Whether line `i` follows the one before it in the same paragraph (a wrap, not a line break).
  bool wrapped(size_t i) const {
    // Pango leaves the newline out of a line's length. In "가나\n다" the first line is bytes 0 to 5
    // and the next starts at 7, not 6, so it is no wrap. `i` must be at least 1.
    return lines[i].start == lines[i - 1].start + lines[i - 1].length;
  }
};

// Call it after the dialog is shown. The pending events are run first because GTK sizes widgets in
// its main loop, and both the width and the line breaks depend on that. If no visible label is
// found, the result has no lines and width 0.
MessageLines message_lines(GtkWidget* dialog) {
  while (gtk_events_pending()) gtk_main_iteration();
  MessageLines found;
  GList* children = gtk_container_get_children(
      GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  for (GList* node = children; node; node = node->next) {
    if (!GTK_IS_LABEL(node->data) || !gtk_widget_get_visible(GTK_WIDGET(node->data))) continue;
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(node->data));
    found.text = pango_layout_get_text(layout);
    found.width = gtk_widget_get_allocated_width(GTK_WIDGET(node->data));
    for (GSList* line = pango_layout_get_lines_readonly(layout); line; line = line->next) {
      auto* laid = static_cast<PangoLayoutLine*>(line->data);
      PangoRectangle logical{};
      pango_layout_line_get_pixel_extents(laid, nullptr, &logical);
      found.lines.push_back({static_cast<size_t>(laid->start_index),
                             static_cast<size_t>(laid->length), logical.width});
    }
    // Stops at the first visible label; going on would replace `text` while the lines of both
    // labels piled up in one list.
    break;
  }
  // Frees only the list; the child widgets belong to the dialog, and the layout and its lines to
  // the label.
  g_list_free(children);
  return found;
}

using ScriptDialog = FileChooser;

TEST_F(ScriptDialog, KoreanWrapsBetweenWords) {
  struct Case {
    const char* what;
    WebKitScriptDialogType kind;
    std::string message;
  };
  // The blank lines in the first message separate paragraphs, so it holds both real line breaks
  // and wraps.
  const Case cases[] = {
      {"the full exit question", WEBKIT_SCRIPT_DIALOG_CONFIRM,
       "프로그램을 전체 종료할까요?\n\n작성 중인 차트의 임시 보관을 확인하고 종료합니다. 차트를 "
       "정식 기록으로 확정하지 않습니다. 보관하지 못한 입력이 있으면 종료 전에 따로 "
       "알려드립니다.\n\nPC를 다시 열기 전까지 휴대폰의 전송 대기 기록은 기기에 남습니다."},
      {"a long alert", WEBKIT_SCRIPT_DIALOG_ALERT,
       "종료 확인 시간이 지났거나 요청이 바뀌었습니다. 프로그램은 종료되지 않았습니다. 왼쪽 "
       "메뉴의 프로그램 전체 종료 또는 오른쪽 아래 쿼베인 아이콘의 전체 종료를 다시 "
       "눌러주세요."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GtkWidget* dialog = new_script_dialog(nullptr, c.kind, c.message.c_str());
    gtk_widget_show_all(dialog);
    const MessageLines laid = message_lines(dialog);
    EXPECT_EQ(laid.text, c.message);
    int wrapped = 0;
    for (size_t i = 1; i < laid.lines.size(); ++i) {
      if (!laid.wrapped(i)) continue;
      ++wrapped;
      const std::string before = laid.line(i - 1);
      // A wrap between words leaves the space at the end of the earlier line. Looking at the last
      // byte is enough, since no byte of a multi-byte UTF-8 character equals a space.
      EXPECT_TRUE(!before.empty() && before.back() == ' ')
          << "a word broken between \"" << before << "\" and \"" << laid.line(i) << "\"";
    }
    // Without a single wrap the loop above would have checked nothing and the test would pass for
    // no reason.
    EXPECT_GT(wrapped, 0) << "the message fits one line: nothing was wrapped";
    gtk_widget_destroy(dialog);
  }
}

TEST_F(ScriptDialog, AWordLongerThanALineStillBreaksInside) {
  std::string word;
  // Six times 14 syllables make one word of 84 with no space to break at.
  for (int i = 0; i < 6; ++i) word += "가나다라마바사아자차카타파하";
  const std::string message = "아래 이름을 확인해주세요: " + word + " 끝";
  GtkWidget* dialog = new_script_dialog(nullptr, WEBKIT_SCRIPT_DIALOG_ALERT, message.c_str());
  gtk_widget_show_all(dialog);
  const MessageLines laid = message_lines(dialog);
  // Width 0 would mean that no label was found or that it was not laid out yet, and the
  // comparisons below would say nothing.
  ASSERT_GT(laid.width, 0);
  for (size_t i = 0; i < laid.lines.size(); ++i) {
    EXPECT_LE(laid.lines[i].width, laid.width)
        << "past the dialog's line: \"" << laid.line(i) << "\"";
  }
  gtk_widget_destroy(dialog);
}

}  // namespace
}  // namespace qv::framework
