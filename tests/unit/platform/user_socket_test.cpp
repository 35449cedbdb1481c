// Sockets between the user's own processes: a listener at a path, who may
// connect, what a taken or stale path answers, and the lock beside them.
#include "platform/user_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>

#include <string>

#include "platform/file_io.h"
#include "support/temp_folder.h"

namespace qv::platform {
namespace {

TEST(UserSocket, ListenConnectAcceptAndThePeersUser) {
  test::TempFolder folder("user-socket");
  const auto path = folder.path() / "s.sock";

  // A path where nothing listens is no error: the call succeeds and returns an empty descriptor,
  // so a caller can tell "nobody there" from a real failure.
  auto nobody = connect_user_socket(path);
  ASSERT_TRUE(nobody.has_value()) << nobody.error().detail;
  EXPECT_FALSE(*nobody) << "nothing listens yet";

  auto listener = listen_user_socket(path, 4);
  ASSERT_TRUE(listener.has_value()) << listener.error().detail;
  // The client connects before anyone accepts; the connection waits in the listener's queue, so
  // one thread is enough.
  auto client = connect_user_socket(path);
  ASSERT_TRUE(client.has_value() && *client);
  auto server = accept_user_socket(listener->get());
  ASSERT_TRUE(server.has_value()) << server.error().detail;
  EXPECT_TRUE(socket_peer_is_this_user(client->get()));
  EXPECT_TRUE(socket_peer_is_this_user(server->get()));
  // A descriptor whose peer cannot be read answers false, never true.
  EXPECT_FALSE(socket_peer_is_this_user(-1));

  // A second listener finds the path taken; once the first is gone its file
  // stays until removed, and nothing answers on it.
  auto second = listen_user_socket(path, 4);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, kUserSocketTaken);
  listener->reset();
  auto stale = connect_user_socket(path);
  ASSERT_TRUE(stale.has_value());
  EXPECT_FALSE(*stale);
  // The stale file has to be removed first: binding to a path that already exists fails, even when
  // no process listens there.
  ASSERT_TRUE(remove_user_socket(path));
  EXPECT_TRUE(listen_user_socket(path, 4).has_value());
  // At this point path is a socket file, not a folder, so a name beneath it cannot be reached and
  // the removal reports a failure.
  EXPECT_EQ(remove_user_socket(path / "missing").error().code, kUserSocketFailed);
}

TEST(UserSocket, AFolderPathLongerThanASocketAddressStillServes) {
  test::TempFolder folder("user-socket-long");
  std::filesystem::path deep = folder.path();
  while (deep.string().size() < 200) deep /= std::string(40, 'd');
  std::filesystem::create_directories(deep);
  const auto path = deep / "qv-0123456789abcdef0123456789abcdef.sock";
  // A Linux socket address holds 108 bytes of path, so this one cannot be passed as it stands. The
  // file name alone is 3 + 32 + 5 = 40 bytes and would fit.
  ASSERT_GT(path.string().size(), 108u);

  ASSERT_TRUE(check_user_socket_path(path)) << check_user_socket_path(path).error().detail;
  auto listener = listen_user_socket(path, 4);
  ASSERT_TRUE(listener.has_value()) << listener.error().detail;
  EXPECT_TRUE(std::filesystem::is_socket(path)) << "the socket is not where it was asked for";
  auto client = connect_user_socket(path);
  ASSERT_TRUE(client.has_value()) << client.error().detail;
  ASSERT_TRUE(*client) << "nothing answered at the long path";
  EXPECT_TRUE(accept_user_socket(listener->get()).has_value());
  EXPECT_EQ(listen_user_socket(path, 4).error().code, kUserSocketTaken);

  // Only a file name too long for any address is refused.
  const auto unfit = deep / std::string(120, 'n');
  // 120 bytes is a valid file name but exceeds the 108 of an address. The check, the connect and
  // the listen must all give the same error.
  for (const auto& error :
       {check_user_socket_path(unfit).error(), connect_user_socket(unfit).error(),
        listen_user_socket(unfit, 1).error()}) {
    EXPECT_EQ(error.code, kUserSocketFailed);
    EXPECT_EQ(error.detail, unfit.string() + ": the socket path is too long");
  }
}

TEST(UserSocket, TheLockIsExclusiveAndTheWakeEventBecomesReadable) {
  test::TempFolder folder("user-socket-lock");
  const auto path = folder.path() / "s.lock";
  auto lock = lock_file_exclusively(path);
  ASSERT_TRUE(lock.has_value()) << lock.error().detail;
  // flock belongs to the open file description, so opening the file again in the same process
  // competes for the lock just as another process would.
  UniqueFd other(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(other);
  EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0) << "a second holder got the lock";
  // Closing the descriptor is what gives the lock up.
  lock->reset();
  EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);

  auto event = create_wake_event();
  ASSERT_TRUE(event.has_value());
  pollfd p{event->get(), POLLIN, 0};
  EXPECT_EQ(*system_file_io().wait(std::span<pollfd>(&p, 1), 0), 0);
  signal_wake_event(event->get());
  signal_wake_event(event->get());
  // The 1 counts ready descriptors, not signals: two signals before a wait still show as one
  // readable event.
  EXPECT_EQ(*system_file_io().wait(std::span<pollfd>(&p, 1), 0), 1);
}

}  // namespace
}  // namespace qv::platform
