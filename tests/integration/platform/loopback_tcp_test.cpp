/*
 * Exercises the TCP layer over real loopback sockets: which addresses it accepts, how bytes travel
 * both ways, and which error code each failure gives. A typical test binds a listener, connects a
 * client to the port the listener reports, then accepts the other end from that same listener.
 * Where both ends must move at once, the server side runs in a thread that is joined before the
 * listener it captured by reference goes away. Timeouts are set per stream, so a stalled peer ends
 * in an error and not in a hung test.
 */
#include "platform/loopback_tcp.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// Port 0 lets the system pick a free port, so a caller must read the real number back through
// port(). The listener sits inside a local result, so it needs the explicit std::move to leave it.
TcpListener listen_ephemeral() {
  auto listener = TcpListener::listen(Ipv4Address::loopback(), 0);
  EXPECT_TRUE(listener.has_value());
  EXPECT_NE(listener->port(), 0);
  return std::move(*listener);
}

TEST(LoopbackTcp, RefusesEveryAddressOutsideLoopback) {
  for (const char* text : {"192.168.0.10", "10.0.0.1", "172.16.0.1", "0.0.0.0", "8.8.8.8",
                           "255.255.255.255", "126.255.255.255", "128.0.0.1", "169.254.1.1"}) {
    auto address = Ipv4Address::parse(text);
    ASSERT_TRUE(address.has_value()) << text;
    auto stream = TcpStream::connect(*address, 43181, 50ms);
    ASSERT_FALSE(stream.has_value()) << text;
    // The code tells a refused address from a failed attempt, which the closed-port test below
    // sees as kTcpConnectFailed.
    EXPECT_EQ(stream.error().code, kTcpAddressNotLoopback) << text;
    auto listener = TcpListener::listen(*address, 0);
    ASSERT_FALSE(listener.has_value()) << text;
    EXPECT_EQ(listener.error().code, kTcpAddressNotLoopback) << text;
  }
}

TEST(LoopbackTcp, WholeLoopbackRangeIsAllowed) {
  auto address = *Ipv4Address::parse("127.0.0.2");
  auto listener = TcpListener::listen(address, 0);
  ASSERT_TRUE(listener.has_value());
  auto client = TcpStream::connect(address, listener->port(), 1s);
  ASSERT_TRUE(client.has_value()) << client.error().detail;
  // A successful connect already left the connection queued at the listener, so no server thread
  // is needed here.
  auto accepted = listener->accept_from(1s);
  ASSERT_TRUE(accepted.has_value() && accepted->has_value());
  EXPECT_TRUE((*accepted)->peer.is_loopback());
}

TEST(LoopbackTcp, RequestAndAnswerUntilClose) {
  auto listener = listen_ephemeral();
  std::thread server([&] {
    auto accepted = listener.accept(5s);
    ASSERT_TRUE(accepted.has_value() && accepted->has_value());
    TcpStream& peer = **accepted;
    peer.set_read_timeout(5s);
    char buffer[5];
    std::string request;
    // TCP may deliver "hello" in pieces. After 2 bytes the next read asks for at most 3, so the
    // loop never takes more than the request.
    while (request.size() < 5) {
      auto n = peer.read_some(std::span(buffer, 5 - request.size()));
      ASSERT_TRUE(n.has_value() && *n > 0);
      request.append(buffer, *n);
    }
    EXPECT_EQ(request, "hello");
    ASSERT_TRUE(peer.write_all(std::string(100000, 'a')).has_value());
  });
  auto client = TcpStream::connect(Ipv4Address::loopback(), listener.port(), 1s);
  ASSERT_TRUE(client.has_value());
  client->set_read_timeout(5s);
  client->set_write_timeout(5s);
  ASSERT_TRUE(client->write_all("hello").has_value());
  // The answer is exactly as long as the limit, 100000 bytes, and exceeded must still be false.
  // Reading ends when the server thread drops its stream.
  auto answer = client->read_to_end(100000);
  // Joined before the assertions: a failing ASSERT returns, and destroying a thread that is still
  // joinable terminates the process.
  server.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->bytes.size(), 100000u);
  EXPECT_FALSE(answer->exceeded);
}

TEST(LoopbackTcp, ReadToEndStopsOnceTheLimitIsPassed) {
  auto listener = listen_ephemeral();
  std::thread server([&] {
    auto accepted = listener.accept(5s);
    ASSERT_TRUE(accepted.has_value() && accepted->has_value());
    (**accepted).set_write_timeout(5s);
    // Far more than the client accepts; the client must not wait for all of it.
    (void)(**accepted).write_all(std::string(1 << 20, 'b'));
  });
  auto client = TcpStream::connect(Ipv4Address::loopback(), listener.port(), 1s);
  ASSERT_TRUE(client.has_value());
  client->set_read_timeout(5s);
  auto answer = client->read_to_end(10000);
  // Closing before the join releases the server, whose 1 MiB may not fit in the socket buffers and
  // would otherwise block until its write timeout.
  client->close();
  server.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->exceeded);
  // The bytes read past the limit are kept, so the size is above 10000 and not cut to it.
  EXPECT_GT(answer->bytes.size(), 10000u);
}

// The accepted stream has to stay alive to the end of the test; dropping it would close the
// connection, and the read would see an end instead of a timeout.
TEST(LoopbackTcp, SilentServerTimesOutReads) {
  auto listener = listen_ephemeral();
  auto client = TcpStream::connect(Ipv4Address::loopback(), listener.port(), 1s);
  ASSERT_TRUE(client.has_value());
  auto accepted = listener.accept(1s);  // accepted but never answered
  ASSERT_TRUE(accepted.has_value() && accepted->has_value());
  client->set_read_timeout(100ms);
  auto start = std::chrono::steady_clock::now();
  auto answer = client->read_to_end(1000);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().code, kTcpTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
}

TEST(LoopbackTcp, PeerThatNeverReadsTimesOutWrites) {
  auto listener = listen_ephemeral();
  auto client = TcpStream::connect(Ipv4Address::loopback(), listener.port(), 1s);
  ASSERT_TRUE(client.has_value());
  auto accepted = listener.accept(1s);
  ASSERT_TRUE(accepted.has_value() && accepted->has_value());
  client->set_write_timeout(100ms);
  // 64 MiB is meant to exceed what the socket buffers of both ends hold, so the write stalls and
  // only the timeout ends it.
  auto written = client->write_all(std::string(64 << 20, 'c'));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, kTcpTimedOut);
}

TEST(LoopbackTcp, ClosedPortAndClosedPeerAreErrorsNotSignals) {
  std::uint16_t port;
  {
    auto listener = listen_ephemeral();
    port = listener.port();
  }
  auto refused = TcpStream::connect(Ipv4Address::loopback(), port, 1s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, kTcpConnectFailed);

  auto listener = listen_ephemeral();
  auto client = TcpStream::connect(Ipv4Address::loopback(), listener.port(), 1s);
  ASSERT_TRUE(client.has_value());
  (*listener.accept(1s))->close();
  client->set_write_timeout(1s);
  Result<void> written;
  // The first writes after the peer closed can still succeed, because the kernel takes the bytes
  // before the reset arrives. The default result counts as success, which lets the loop start.
  for (int i = 0; i < 50 && written.has_value(); ++i) {
    written = client->write_all(std::string(65536, 'd'));
  }
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code, kTcpIoFailed);
}

TEST(LoopbackTcp, AcceptWithoutClientReturnsNothing) {
  auto listener = listen_ephemeral();
  auto accepted = listener.accept(20ms);
  // Running out of time without a client is a success holding nothing, unlike a read, where it is
  // kTcpTimedOut.
  ASSERT_TRUE(accepted.has_value());
  EXPECT_FALSE(accepted->has_value());
}

TEST(LoopbackTcp, FixedPortIsReusableAfterClose) {
  // A fixed port the way the program's servers take one, found ephemerally so
  // parallel tests never collide.
  auto probe = listen_ephemeral();
  std::uint16_t port = probe.port();
  probe.close();
  auto first_or = TcpListener::listen(Ipv4Address::loopback(), port);
  ASSERT_TRUE(first_or.has_value());
  TcpListener first = std::move(*first_or);
  {
    auto client = TcpStream::connect(Ipv4Address::loopback(), port, 1s);
    ASSERT_TRUE(client.has_value());
    (*first.accept(1s))->close();  // the server closes first: TIME_WAIT on its side
  }
  first.close();
  // On Linux a connection left in TIME_WAIT blocks a plain bind to its port, so this listen needs
  // address reuse.
  auto second = TcpListener::listen(Ipv4Address::loopback(), port);
  ASSERT_TRUE(second.has_value()) << second.error().detail;
  EXPECT_EQ(second->port(), port);
  // Reuse must not reach a port with a live listener: second still holds it.
  auto taken = TcpListener::listen(Ipv4Address::loopback(), port);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().code, kTcpListenFailed);
}

}  // namespace
}  // namespace qv::platform
