/*
 * Checks how a thread's name is shortened for the system while the full one is kept for logs, and
 * how the process's open-file limit is raised. The limit stays raised for the rest of the test
 * program.
 */
#include "platform/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <thread>

#include "platform/resource_limits.h"

namespace qv::platform {
namespace {

TEST(ThreadName, SystemNameIsCutToFifteenBytesAtACharacterBoundary) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // "quorvane-paired" is 8 + 1 + 6 = 15 bytes, so the rest of that name is dropped;
  // "qv-volume-proof" is exactly 15 and stays whole.
  for (const Case& c : {Case{"qv-volume-proof", "qv-volume-proof"},
                        Case{"quorvane-paired-hub-monitor", "quorvane-paired"},
                        Case{"quorvane-store-hotspot-mta", "quorvane-store-"}, Case{"", ""},
                        // 3-byte characters: 5 fit in 15 bytes; "ab" + 4 = 14.
                        Case{"가나다라마바", "가나다라마"}, Case{"ab가나다라마", "ab가나다라"}}) {
    EXPECT_EQ(system_thread_name(c.name), c.expected) << c.name;
    EXPECT_LE(system_thread_name(c.name).size(), kSystemThreadNameMaxBytes);
  }
}

TEST(ThreadName, ThreadKeepsItsFullNameForLogs) {
  std::string system_name, full;
  // A separate thread is named, so the test's own thread stays unnamed for the last check; joining
  // first makes both strings ready to read.
  std::thread([&] {
    set_current_thread_name("quorvane-paired-hub-monitor");
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    system_name = buffer;
    full = current_thread_name();
  }).join();
  EXPECT_EQ(system_name, "quorvane-paired");
  EXPECT_EQ(full, "quorvane-paired-hub-monitor");
  EXPECT_EQ(current_thread_name(), "") << "other threads keep their own name";
}

TEST(ResourceLimits, SoftDescriptorLimitIsRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  auto raised = raise_open_file_limit();
  ASSERT_TRUE(raised.has_value()) << raised.error().detail;
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, *raised);
  EXPECT_GE(after.rlim_cur, before.rlim_cur);
  // With an unlimited hard limit there is no finite number to compare with.
  if (before.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
  }
  EXPECT_EQ(*raise_open_file_limit(), *raised) << "a second call changes nothing";
}

}  // namespace
}  // namespace qv::platform
