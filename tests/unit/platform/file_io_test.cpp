/*
 * Exercises the system implementation of the file operations on real files, pipes and sockets,
 * checking both results and error codes. The fixture gives each test a folder holding a file, a
 * subfolder and a link to the file. Table-driven tests pair a call or an input with its expected
 * outcome, and code_of reduces a result to a comparable string. The stream tests at the end depend
 * on the order in which ends are closed and bytes are sent, since a wrong order would block the
 * test or prove nothing.
 */
#include "platform/file_io.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary) << text;
}

// A success yields the same literal that the success rows of the tables use, so one comparison
// covers both outcomes. Result<void> needs this overload beside the template for results that
// carry a value.
std::string code_of(const Result<void>& result) { return result ? "" : result.error().code; }

template <class T>
std::string code_of(const Result<T>& result) {
  return result ? "" : result.error().code;
}

class FileIoTest : public ::testing::Test {
 protected:
  FileIoTest() {
    // The folder member is already built when the constructor's body runs, although it is declared
    // last, so root() can be used here.
    write_text(root() / "file", "content");
    fs::create_directory(root() / "folder");
    fs::create_symlink(root() / "file", root() / "link");
  }
  const fs::path& root() const { return folder_.path(); }
  FileIo& io_ = system_file_io();

 private:
  test::TempFolder folder_{"file-io"};
};

TEST_F(FileIoTest, PathFailuresNameTheirCause) {
  struct Case {
    const char* name;
    // Each call receives the file operations and the root as arguments, so the lambdas capture
    // nothing and share one signature whatever result type they produce.
    std::function<std::string(FileIo&, const fs::path&)> call;
    std::string_view code;
  };
  const std::vector<Case> cases = {
      {"open a missing file",
       [](FileIo& io, const fs::path& r) { return code_of(io.open_for_reading(r / "absent")); },
       kFileNotFound},
      {"open below a file",
       [](FileIo& io, const fs::path& r) { return code_of(io.open_for_reading(r / "file" / "x")); },
       kFileNotFolder},
      {"open a refused link",
       [](FileIo& io, const fs::path& r) {
         // The same link opens without error in the next row, where it is followed, so the code
         // comes from the refusal and not from the file behind it.
         return code_of(io.open_for_reading(r / "link", Links::refuse));
       },
       kFileIsLink},
      {"open a followed link",
       [](FileIo& io, const fs::path& r) { return code_of(io.open_for_reading(r / "link")); }, ""},
      {"open a file as folder",
       [](FileIo& io, const fs::path& r) { return code_of(io.open_folder(r / "file")); },
       kFileNotFolder},
      {"create over a file",
       [](FileIo& io, const fs::path& r) { return code_of(io.create_new(r / "file")); },
       kFileExists},
      {"create over a link",
       [](FileIo& io, const fs::path& r) { return code_of(io.create_new(r / "link")); },
       kFileExists},
      {"create in a missing folder",
       [](FileIo& io, const fs::path& r) { return code_of(io.create_new(r / "absent" / "x")); },
       kFileNotFound},
      {"status of a missing entry",
       [](FileIo& io, const fs::path& r) {
         return code_of(io.status(r / "absent", Links::refuse));
       },
       kFileNotFound},
      {"status below a file",
       [](FileIo& io, const fs::path& r) {
         return code_of(io.status(r / "file" / "x", Links::refuse));
       },
       kFileNotFolder},
      {"a folder that exists",
       [](FileIo& io, const fs::path& r) { return code_of(io.create_folder(r / "folder", 0700)); },
       kFileExists},
      {"a folder without parent",
       [](FileIo& io, const fs::path& r) {
         return code_of(io.create_folder(r / "absent" / "x", 0700));
       },
       kFileNotFound},
      {"remove a missing file",
       [](FileIo& io, const fs::path& r) { return code_of(io.remove(r / "absent")); },
       kFileNotFound},
      {"rename a missing file",
       [](FileIo& io, const fs::path& r) {
         return code_of(io.rename_replace(r / "absent", r / "other"));
       },
       kFileNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(io_, root()), c.code) << c.name;
}

TEST_F(FileIoTest, StatusTellsLinksOnlyWhenAsked) {
  EXPECT_EQ(io_.status(root() / "link", Links::refuse)->kind, FileKind::reparse_point);
  const auto followed = io_.status(root() / "link", Links::follow);
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->kind, FileKind::regular);
  EXPECT_EQ(followed->size, 7u);
  auto fd = io_.open_for_reading(root() / "file");
  ASSERT_TRUE(fd);
  const auto opened = io_.descriptor_status(fd->get());
  ASSERT_TRUE(opened);
  // Device and inode together identify a file, so equal pairs show that the path through the link
  // and the open descriptor reach the same one.
  EXPECT_EQ(opened->inode, followed->inode);
  EXPECT_EQ(opened->device, followed->device);
}

TEST_F(FileIoTest, FinalPathResolvesLinksAndDotsOfExistingEntriesOnly) {
  fs::create_symlink(root() / "folder", root() / "folder-link");
  // The temporary folder's own path may contain links, so the expected paths start from its
  // resolved form.
  const fs::path real_root = fs::canonical(root());
  struct Case {
    fs::path asked;
    fs::path final_path;  // empty: the error below
    std::string error;
  };
  // In the second row folder-link becomes folder, ".." leads from there to the root, and the
  // result is the root's file. An entry that does not exist gives an error instead of a partly
  // resolved path.
  for (const Case& c : std::vector<Case>{
           {root() / "link", real_root / "file", ""},
           {root() / "folder-link" / ".." / "file", real_root / "file", ""},
           {root() / "folder" / "." / ".." / "folder", real_root / "folder", ""},
           {root() / "missing", {}, kFileNotFound},
           {root() / "file" / "below", {}, kFileNotFolder},
       }) {
    const auto resolved = io_.final_path(c.asked);
    EXPECT_EQ(code_of(resolved), c.error) << c.asked;
    if (resolved) {
      EXPECT_EQ(*resolved, c.final_path) << c.asked;
    }
  }
}

TEST_F(FileIoTest, RemovingATreeTakesItsFilesAndLinksButNothingALinkPointsAt) {
  fs::create_directories(root() / "tree" / "inner");
  write_text(root() / "tree" / "inner" / "leaf", "leaf");
  // The link inside the tree leads to a folder outside it; a removal that followed links would
  // delete the file written there next.
  fs::create_directory_symlink(root() / "folder", root() / "tree" / "to-folder");
  write_text(root() / "folder" / "kept", "kept");
  ASSERT_TRUE(io_.remove_tree(root() / "tree"));
  EXPECT_FALSE(fs::exists(root() / "tree"));
  EXPECT_EQ(read_text(root() / "folder" / "kept"), "kept");
  EXPECT_TRUE(io_.remove_tree(root() / "tree")) << "a missing tree is no error";
  // A link given as the tree itself is treated the same way: the link goes and its target keeps
  // its content.
  ASSERT_TRUE(io_.remove_tree(root() / "link"));
  EXPECT_EQ(read_text(root() / "file"), "content");
}

TEST_F(FileIoTest, RenameWithoutReplaceLeavesBothFilesWhenTheTargetExists) {
  write_text(root() / "new", "new");
  EXPECT_EQ(code_of(io_.rename_no_replace(root() / "new", root() / "file")), kFileExists);
  EXPECT_EQ(read_text(root() / "new"), "new");
  EXPECT_EQ(read_text(root() / "file"), "content");
  ASSERT_TRUE(io_.rename_no_replace(root() / "new", root() / "moved"));
  EXPECT_FALSE(fs::exists(root() / "new"));
  EXPECT_EQ(read_text(root() / "moved"), "new");
}

TEST_F(FileIoTest, WrittenFilesReadBackWithinTheirLimit) {
  const std::string bytes(200'000, 'x');
  auto out = io_.create_new(root() / "big");
  ASSERT_TRUE(out);
  ASSERT_TRUE(io_.write_all(out->get(), bytes));
  ASSERT_TRUE(io_.flush(out->get()));
  // Closing takes the descriptor over by move and returns a result of its own, so a failure
  // reported only at close is not lost.
  ASSERT_TRUE(io_.close(std::move(*out)));
  ASSERT_TRUE(io_.flush_folder(root()));
  struct Case {
    std::size_t limit;
    // One byte beyond the limit lets a caller tell a file that fits exactly from one that is too
    // long: limit 200,000 gives 200,000 bytes, while 199,999 also gives 200,000, which is over its
    // limit. Limit 10 gives 11 and limit 0 gives 1.
    std::size_t expected;  // limit + 1 means "more than the limit"
  };
  for (const Case c : {Case{200'000, 200'000}, Case{199'999, 200'000}, Case{300'000, 200'000},
                       Case{10, 11}, Case{0, 1}}) {
    // Reading moves the descriptor's position, so each row opens the file anew to start at the
    // first byte.
    auto in = io_.open_for_reading(root() / "big");
    ASSERT_TRUE(in);
    const auto read = read_at_most(io_, in->get(), c.limit);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), c.expected) << c.limit;
  }
}

TEST_F(FileIoTest, ATruncatedFileAndItsDuplicateWriteOneStream) {
  auto first = io_.create_or_truncate(root() / "file");
  ASSERT_TRUE(first);
  // A duplicate shares its file position with the original, so "b" lands after "a". A separately
  // opened descriptor would start at 0 and overwrite the "a". Without the truncation the file
  // would read "abntent".
  auto second = io_.duplicate(first->get());
  ASSERT_TRUE(second);
  ASSERT_TRUE(io_.write_all(first->get(), "a"));
  ASSERT_TRUE(io_.write_all(second->get(), "b"));
  EXPECT_EQ(read_text(root() / "file"), "ab");
  EXPECT_EQ(code_of(io_.create_or_truncate(root() / "absent" / "x")), kFileNotFound);
}

TEST_F(FileIoTest, LinesStopAtTheirFeedTheirLimitOrTheEnd) {
  struct Case {
    std::string_view stream;
    std::size_t limit;
    std::optional<std::string> line;
    std::string_view rest;  // what stays unread after the line
  };
  // The feed is consumed but neither returned nor counted, so "abc" fits a limit of 3. "abcd"
  // gives no line: its fourth byte is taken and the feed stays unread. A stream that ends without
  // a feed gives no line either, and a feed at once gives an empty line even with limit 0.
  for (const auto& c : {Case{"abc\nrest", 3, "abc", "rest"}, Case{"abcd\n", 3, std::nullopt, "\n"},
                        Case{"abc", 3, std::nullopt, ""}, Case{"\nx", 0, "", "x"}}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd in(fds[0]);
    {
      // The inner scope closes the write end before reading starts. A pipe reports its end only
      // once no writer is left, so the row without a feed would otherwise wait forever.
      UniqueFd out(fds[1]);
      ASSERT_TRUE(io_.write_all(out.get(), c.stream));
    }
    const auto line = read_line(io_, in.get(), c.limit);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, c.line) << c.stream;
    EXPECT_EQ(*read_at_most(io_, in.get(), 100), c.rest) << c.stream;
  }
}

// Writing to a socket whose peer is closed raises SIGPIPE by default, which would end the whole
// test program. Both send calls must return an error instead.
TEST_F(FileIoTest, SendingToAPeerThatHasGoneFailsWithoutASignal) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd mine(pair[0]);
  ::close(pair[1]);
  EXPECT_EQ(code_of(io_.send_all(mine.get(), "x")), kFileWriteFailed);
  EXPECT_EQ(code_of(io_.send_available(mine.get(), "x")), kFileWriteFailed);
}

TEST_F(FileIoTest, AFullSocketTakesNothingMoreWithoutBlocking) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd mine(pair[0]);
  UniqueFd peer(pair[1]);
  const std::string block(65536, 'x');
  std::size_t sent = 0;
  for (;;) {
    auto taken = io_.send_available(mine.get(), block);
    ASSERT_TRUE(taken);
    // Zero means the socket's buffer is full. Nothing reads from the peer, so a call that blocked
    // here would never return.
    if (*taken == 0) break;
    sent += *taken;
  }
  EXPECT_GT(sent, 0u);
  pollfd readable{peer.get(), POLLIN, 0};
  // With a timeout of 0, wait returns at once with the number of ready entries: 1 for the peer,
  // which has bytes to read, and 0 for the full sender.
  EXPECT_EQ(io_.wait(std::span<pollfd>(&readable, 1), 0).value(), 1);
  pollfd writable{mine.get(), POLLOUT, 0};
  EXPECT_EQ(io_.wait(std::span<pollfd>(&writable, 1), 0).value(), 0);
}

// A signal handler is a plain function without captures, so its counter is global, and it is
// atomic because the handler runs on the reader thread while the test thread polls it.
std::atomic<int> g_signals{0};
void count_signal(int) { g_signals.fetch_add(1); }

// A read blocked in the system is interrupted by signals whose handler does
// not ask for restarted calls; the read must carry on and deliver the bytes.
TEST_F(FileIoTest, AnInterruptedReadCarriesOn) {
  struct sigaction action {};
  action.sa_handler = count_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the system call returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd in(fds[0]);
  UniqueFd out(fds[1]);
  std::atomic<bool> reading{false};
  std::atomic<bool> returned{false};
  Result<std::size_t> got = 0;
  char byte = 0;
  std::thread reader([&] {
    reading = true;
    got = io_.read(in.get(), std::span<char>(&byte, 1));
    returned = true;
  });
  while (!reading) std::this_thread::yield();
  g_signals = 0;
  // Counts signals handled, not sent, because pending signals of the same kind can merge into one.
  // The second condition ends the loop if the read gives up early. No byte has been written yet,
  // so a read that returns here did not carry on.
  while (g_signals.load() < 20 && !returned) {
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::yield();
  }
  ASSERT_TRUE(io_.write_all(out.get(), "z"));
  // Joining also makes the reader's plain writes to the result and the byte visible to this thread
  // before they are checked.
  reader.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(*got, 1u);
  EXPECT_EQ(byte, 'z');
}

}  // namespace
}  // namespace qv::platform
