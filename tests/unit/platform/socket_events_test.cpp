// The non-blocking server calls: what a receive, an accept and a wait say
// when nothing is there yet, and the stop signal that wakes every set.
#include "platform/socket_events.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <string_view>

#include "platform/loopback_tcp.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// The result has two layers: the outer one says whether the call worked, the inner one whether
// there was anything to report. An empty inner value means "nothing yet" and 0 means the peer has
// finished; mixing them up would close a live connection.
TEST(SocketEvents, ReceiveTellsNothingYetFromTheEndOfTheStream) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd ours(pair[0]), peer(pair[1]);
  std::array<char, 8> buffer{};

  // The pair was made without SOCK_NONBLOCK, so the call itself must avoid waiting.
  auto nothing = receive_available(ours.get(), buffer);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value()) << "an empty socket must not read as the end";

  ASSERT_EQ(::send(peer.get(), "ab", 2, 0), 2);
  auto two = receive_available(ours.get(), buffer);
  ASSERT_TRUE(two.has_value() && two->has_value());
  EXPECT_EQ(**two, 2u);
  EXPECT_EQ(std::string_view(buffer.data(), 2), "ab");

  end_sending(peer.get());
  auto end = receive_available(ours.get(), buffer);
  ASSERT_TRUE(end.has_value() && end->has_value());
  EXPECT_EQ(**end, 0u);
}

TEST(SocketEvents, AcceptTakesOnlyAWaitingConnection) {
  // Port 0 lets the system pick a free port, which the client reads back below.
  auto listener = TcpListener::listen(Ipv4Address::loopback(), 0);
  ASSERT_TRUE(listener.has_value());
  // On a blocking listener, an accept with an empty queue would wait.
  ASSERT_TRUE(make_non_blocking(listener->fd()).has_value());

  auto none = accept_available(listener->fd());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // Connecting needs no accept first: the connection waits in the listener's queue, so one thread
  // can play both sides.
  auto client = TcpStream::connect(Ipv4Address::loopback(), listener->port(), 5s);
  ASSERT_TRUE(client.has_value());
  auto taken = accept_available(listener->fd());
  ASSERT_TRUE(taken.has_value() && taken->has_value());
  EXPECT_TRUE((*taken)->valid());
}

TEST(SocketEvents, ARaisedSignalWakesEverySetThatWatchesIt) {
  auto signal = WakeSignal::create();
  ASSERT_TRUE(signal.has_value());
  auto first = SocketEvents::create();
  auto second = SocketEvents::create();
  ASSERT_TRUE(first.has_value() && second.has_value());
  int tag = 0;
  ASSERT_TRUE(first->watch_signal(*signal, &tag).has_value());
  ASSERT_TRUE(second->watch_signal(*signal, &tag).has_value());
  std::array<SocketEvents::Ready, 4> ready;

  // A timeout of 0 only looks and never sleeps.
  auto before = first->wait(ready, 0);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(*before, 0u);

  signal->raise();
  for (auto* set : {&*first, &*second}) {
    auto woken = set->wait(ready, 0);
    ASSERT_TRUE(woken.has_value());
    ASSERT_EQ(*woken, 1u);
    // The tag is the pointer given to watch_signal, handed back so the caller knows what woke it.
    EXPECT_EQ(ready[0].tag, &tag);
    // It stays raised: a set that looks again sees it again.
    EXPECT_EQ(set->wait(ready, 0).value_or(0), 1u);
  }
}

}  // namespace
}  // namespace qv::platform
