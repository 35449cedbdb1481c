// The hub serves its LAN endpoint with the key and certificate prepared here;
// Node's TLS stack (the hub's) must accept the pair, and a client that trusts
// the certificate must accept it for exactly the addresses it names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "hub_runtime/paired_keln_hub_runtime.h"

namespace qv::hub_runtime {
namespace {

namespace fs = std::filesystem;

// Serves one TLS connection on 127.0.0.1 (ephemeral port) with the given
// certificate and key, connects to it trusting only that certificate, and
// prints "authorized" or the client's error code.
constexpr const char* kTlsProbe = R"(
import tls from 'node:tls';
import fs from 'node:fs';
const cert = fs.readFileSync(process.argv[2]);
const key = fs.readFileSync(process.argv[3]);
const server = tls.createServer({ cert, key }, (socket) => socket.end('ok'));
server.listen(0, '127.0.0.1', () => {
  const client = tls.connect({ host: '127.0.0.1', port: server.address().port, ca: cert }, () => {
    console.log(client.authorized ? 'authorized' : 'unauthorized');
    client.end();
    server.close();
  });
  client.on('error', (error) => {
    console.log(error.code);
    server.close();
  });
});
)";

std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = ::pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class HubFilesTlsTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hub-files-tls-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "resources" / "scripts");
    for (const char* name : {"quorvane-paired-hub.exe", "scripts/start-paired-synthetic-hub.mjs",
                             "runtime-manifest.json"}) {
      std::ofstream(root_ / "resources" / name) << "x";
    }
    std::ofstream(root_ / "probe.mjs") << kTlsProbe;
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string probe(std::vector<HubHost> hosts) {
    auto files =
        prepare_hub_runtime_files(root_ / "resources", root_ / "data", hosts, false, false);
    EXPECT_TRUE(files) << files.error().detail;
    if (!files) return {};
    auto out = run("timeout 30 node " + quoted(root_ / "probe.mjs") + " " +
                   quoted(files->certificate_file) + " " + quoted(files->key_file));
    EXPECT_TRUE(out) << "node failed";
    return out.value_or("");
  }

  fs::path root_;
};

TEST_F(HubFilesTlsTest, HubTlsAcceptsTheCertificateForItsAddresses) {
  EXPECT_EQ(probe({}), "authorized\n");
  EXPECT_EQ(probe({{192, 168, 0, 10}, {127, 0, 0, 1}}), "authorized\n");
  // Same key, but a certificate that does not name the address dialled.
  EXPECT_EQ(probe({{192, 168, 0, 10}}), "ERR_TLS_CERT_ALTNAME_INVALID\n");
}

}  // namespace
}  // namespace qv::hub_runtime
