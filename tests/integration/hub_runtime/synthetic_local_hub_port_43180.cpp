// The demo hub on its fixed address, 127.0.0.1:43180. Built apart from the
// folder's other tests because it holds the CTest resource lock `port_43180`.
#include <gtest/gtest.h>

#include "http_client.h"
#include "hub_runtime/synthetic_local_hub.h"
#include "platform/loopback_tcp.h"

namespace qv::hub_runtime {
namespace {

using namespace std::chrono_literals;

TEST(DemoHubFixedPort, ServesOnItsAddressAndASecondInstanceDefers) {
  // Something outside this test run (a running demo program) may hold the port;
  // the test cannot run then, and says so.
  ASSERT_TRUE(platform::TcpListener::listen(platform::Ipv4Address::loopback(), kSyntheticHubPort))
      << "port 43180 is in use outside this test run: end the program holding it";
  SyntheticHubHandle first = start_synthetic_hub();
  ASSERT_TRUE(first.has_listener());
  ASSERT_EQ(first.wait_listening(5s), kSyntheticHubPort);

  const auto health = testing_http::http_exchange(
      kSyntheticHubPort, testing_http::request(kSyntheticHubPort, "GET", "/health"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.json(), synthetic_health_body());

  SyntheticHubHandle second = start_synthetic_hub();
  EXPECT_FALSE(second.has_listener());
  EXPECT_TRUE(second.stopped());

  stop_synthetic_hub(first);
  EXPECT_FALSE(testing_http::Connection(kSyntheticHubPort).connected());

  // Once the port is free again, a new start serves it.
  SyntheticHubHandle third = start_synthetic_hub();
  EXPECT_EQ(third.wait_listening(5s), kSyntheticHubPort);
}

}  // namespace
}  // namespace qv::hub_runtime
