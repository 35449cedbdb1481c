/*
 * Checks how a simulated machine's network adapters become IPv4 entries, and which error texts
 * come back when a query fails. Each test builds adapters as JSON, has them written into a copy of
 * the default machine file, loads that file and passes the machine to list_ipv4_adapters. The
 * fixture gives the copy a folder of its own and removes it afterwards. Failures are set up in the
 * same file: one code for the size query and a list of codes for the queries that follow it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.h"
#include "hub_runtime/paired_keln_hub_runtime.h"
#include "platform/simulated_machine.h"

namespace qv::hub_runtime {
namespace {

namespace fs = std::filesystem;
using common::Json;

// The committed default machine with the adapter section replaced.
// `list_errors`: the codes of the successive queries with a buffer.
Result<platform::SimulatedMachine> machine_with(const Json& adapters, const Json& query_error,
                                                const fs::path& folder,
                                                const Json& list_errors = Json::array()) {
  // The rest of the default machine stays as committed, so only the three keys set below differ
  // between tests.
  std::ifstream in(fs::path(QV_SOURCE_DIR) / "sim" / "machine.json");
  Json document = Json::parse(in);
  document["networkAdapters"] = adapters;
  // A nullptr argument becomes JSON null here, which the tests use for a size query that succeeds;
  // a number is the code it fails with.
  document["adapterQueryError"] = query_error;
  document["adapterListErrors"] = list_errors;
  // The output stream does not create folders, so this must come first. It accepts an existing
  // folder, which matters when a test calls this function in a loop.
  fs::create_directories(folder);
  // The temporary stream is closed at the end of this statement, so the whole document is on disk
  // before the next line loads it.
  std::ofstream(folder / "machine.json") << document.dump();
  return platform::load_simulated_machine(folder / "machine.json");
}

// The luid also serves as the interface index, so give each adapter of one machine its own number.
// The defaults describe an adapter that is up, is hardware and has a physical address; tests
// overwrite single keys to break one condition at a time.
Json adapter(std::string name, std::uint64_t luid, std::uint32_t if_type, Json ipv4,
             Json gateways) {
  return {{"friendlyName", name},
          {"description", " Adapter  "},
          {"luid", luid},
          {"interfaceIndex", luid},
          {"ifType", if_type},
          {"metric", 10},
          {"operStatus", "up"},
          {"physicalAddress", "00-11-22-33-44-55"},
          {"hardwareInterface", true},
          {"ipv4", std::move(ipv4)},
          {"gateways", std::move(gateways)},
          {"networkCategory", "Private"}};
}

Json address(std::string dotted, std::string state = "preferred") {
  return {{"address", dotted}, {"prefixLength", 24}, {"dadState", state}};
}

class MachineAdapters : public testing::Test {
 protected:
  // The process id and the test name keep runs in parallel from sharing a machine file.
  fs::path folder_ =
      fs::temp_directory_path() / ("qv-hub-adapters-" + std::to_string(::getpid()) + "-" +
                                   testing::UnitTest::GetInstance()->current_test_info()->name());
  void TearDown() override { fs::remove_all(folder_); }
};

TEST_F(MachineAdapters, OneEntryPerPreferredAddressWithItsFlags) {
  Json no_row = adapter("Wi-Fi", 2, 71, Json::array({address("192.168.1.5")}), {"192.168.1.1"});
  no_row["interfaceRowAvailable"] = false;
  Json no_mac = adapter("USB", 3, 6, Json::array({address("192.168.2.5")}), {"192.168.2.1"});
  no_mac["physicalAddress"] = nullptr;
  Json down = adapter("Ethernet 2", 4, 6, Json::array({address("10.9.0.5")}), Json::array());
  down["operStatus"] = "down";
  auto machine = machine_with(
      Json::array(
          {adapter("Ethernet", 1, 6,
                   Json::array({address("192.168.0.10"), address("192.168.0.11", "tentative"),
                                address("192.168.0.12", "deprecated")}),
                   {"0.0.0.0", "127.0.0.1", "192.168.0.1"}),
           no_row, no_mac, down,
           adapter("Loop", 5, 6, Json::array({address("10.8.0.5")}), {"127.0.0.1"})}),
      nullptr, folder_);
  ASSERT_TRUE(machine.has_value()) << machine.error().detail;
  auto entries = list_ipv4_adapters(*machine);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  ASSERT_EQ(entries->size(), 5u);
  EXPECT_EQ((*entries)[0], (AdapterEntry{.label = "Ethernet  Adapter",
                                         .luid = 1,
                                         .ipv4 = {192, 168, 0, 10},
                                         .if_type = 6,
                                         .metric = 10,
                                         .up = true,
                                         .hardware = true,
                                         .gateway = true}));
  EXPECT_FALSE((*entries)[1].hardware);  // the interface row could not be read
  EXPECT_FALSE((*entries)[2].hardware);  // no physical address: not asked
  EXPECT_FALSE((*entries)[3].up);
  EXPECT_FALSE((*entries)[3].gateway);
  EXPECT_FALSE((*entries)[4].gateway);  // only a loopback gateway
  // Only the first adapter's preferred address qualifies, plus the Wi-Fi one
  // that is not hardware is dropped: a single candidate.
  EXPECT_EQ(select_lan_candidates(*entries, std::nullopt).size(), 1u);
}

TEST_F(MachineAdapters, QueryErrorGivesTheSizeQueryText) {
  // The adapter list is empty, yet the error is still expected: the size query's failure is
  // reported before the number of adapters matters.
  auto machine = machine_with(Json::array(), 87, folder_);
  ASSERT_TRUE(machine.has_value()) << machine.error().detail;
  EXPECT_EQ(list_ipv4_adapters(*machine).error(), "GetAdaptersAddresses 준비 실패(87)");
}

// The queries with a buffer: a list that grew is asked for again with its new
// size, three times at most; any other failure ends the listing.
TEST_F(MachineAdapters, ListQueryFailuresGiveTheirTexts) {
  const Json one = Json::array(
      {adapter("Ethernet", 1, 6, Json::array({address("192.168.0.10")}), {"192.168.0.1"})});
  struct Case {
    Json adapters;
    Json list_errors;
    std::optional<std::string> error;  // none: the one adapter's entry
  };
  // Codes are used up in order, one per query, and a query with no code left succeeds. With {111,
  // 111} the third query returns the list; with {111, 111, 111} the tries run out; with {111, 111,
  // 8} the third failure is reported by its own code, not as a changing size.
  const std::vector<Case> cases = {
      {one, Json::array(), std::nullopt},
      {one, {111}, std::nullopt},
      {one, {111, 111}, std::nullopt},
      {one, {111, 111, 111}, "Windows 어댑터 목록 크기가 반복해서 변경되었습니다."},
      {one, {87}, "GetAdaptersAddresses 조회 실패(87)"},
      {one, {111, 111, 8}, "GetAdaptersAddresses 조회 실패(8)"},
      // No adapter: a size of 0 and no query with a buffer.
      {Json::array(), {87}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto machine = machine_with(c.adapters, nullptr, folder_, c.list_errors);
    ASSERT_TRUE(machine.has_value()) << machine.error().detail;
    auto entries = list_ipv4_adapters(*machine);
    const std::string what = c.list_errors.dump() + " with " + std::to_string(c.adapters.size());
    if (c.error) {
      EXPECT_EQ(entries, std::unexpected(*c.error)) << what;
    } else {
      ASSERT_TRUE(entries.has_value()) << what << ": " << entries.error();
      // The sizes match because the one adapter has a single preferred address: one adapter gives
      // one entry, and none gives an empty list, not an error.
      EXPECT_EQ(entries->size(), c.adapters.size()) << what;
    }
  }
}

}  // namespace
}  // namespace qv::hub_runtime
