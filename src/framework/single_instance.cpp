#include "framework/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/digest.h"
#include "platform/file_io.h"
#include "platform/known_folders.h"

namespace qv::framework {
namespace {

constexpr std::size_t kMaxMessageBytes = 256 * 1024;
constexpr int kBindAttempts = 5;
constexpr int kPeerTimeoutMs = 2000;

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The socket lives in the user's runtime folder, where no other account can
// create an entry first (an abstract name has no permissions, so anyone could
// take it and keep this program from starting).
struct SocketAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
  std::filesystem::path path;
};

Result<SocketAddress> socket_address(const std::string& identifier) {
  auto folder = platform::user_runtime_folder();
  if (!folder) return fail("SINGLE_INSTANCE_FAILED", folder.error().detail);
  SocketAddress out;
  out.path = *folder / ("qv-" + common::sha256_hex(identifier).substr(0, 32) + ".sock");
  const std::string name = out.path.string();
  if (name.size() >= sizeof(out.addr.sun_path)) {
    return fail("SINGLE_INSTANCE_FAILED", name + ": the socket path is too long");
  }
  out.addr.sun_family = AF_UNIX;
  std::memcpy(out.addr.sun_path, name.data(), name.size());
  out.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  return out;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

bool write_all(int fd, std::string_view data) {
  return platform::system_file_io().send_all(fd, data).has_value();
}

// Reads one line (without its line feed) within the time-out.
std::optional<std::string> read_line(int fd) {
  platform::FileIo& io = platform::system_file_io();
  std::string line;
  char buf[4096];
  while (line.size() <= kMaxMessageBytes) {
    pollfd p{fd, POLLIN, 0};
    auto ready = io.wait(std::span<pollfd>(&p, 1), kPeerTimeoutMs);
    if (!ready || *ready == 0) return std::nullopt;
    auto n = io.read(fd, buf);
    if (!n || *n == 0) return std::nullopt;
    line.append(buf, *n);
    if (auto pos = line.find('\n'); pos != std::string::npos) {
      line.resize(pos);
      return line;
    }
  }
  return std::nullopt;
}

// Connects to a running instance; an empty Fd when none listens.
Result<Fd> connect_to_first(SocketAddress& address) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return fail("SINGLE_INSTANCE_FAILED", std::strerror(errno));
  if (::connect(fd.fd, reinterpret_cast<sockaddr*>(&address.addr), address.len) != 0) {
    return Fd();
  }
  if (!peer_is_same_user(fd.fd)) {
    return fail("SINGLE_INSTANCE_FAILED", "the single-instance socket belongs to another user");
  }
  return fd;
}

Result<> hand_over(Fd& fd, const std::vector<std::string>& args, const std::string& cwd) {
  nlohmann::json message{{"args", args}, {"cwd", cwd}};
  if (!write_all(fd.fd,
                 message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")) {
    return fail("SINGLE_INSTANCE_FAILED", "the running instance did not take the hand-over");
  }
  auto ack = read_line(fd.fd);
  if (!ack || *ack != "ok") {
    return fail("SINGLE_INSTANCE_FAILED", "the running instance did not confirm the hand-over");
  }
  return {};
}

}  // namespace

struct SingleInstance::Listener {
  Fd socket;
  std::filesystem::path path;
  Fd stop;
  std::thread thread;
  OnSecondLaunch on_second;

  void serve() {
    for (;;) {
      pollfd fds[2] = {{socket.fd, POLLIN, 0}, {stop.fd, POLLIN, 0}};
      if (!platform::system_file_io().wait(fds, -1) || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd peer(::accept4(socket.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (peer.fd < 0) continue;
      if (!peer_is_same_user(peer.fd)) continue;
      auto line = read_line(peer.fd);
      if (!line) continue;
      std::vector<std::string> args;
      std::string cwd;
      try {
        auto message = nlohmann::json::parse(*line);
        args = message.at("args").get<std::vector<std::string>>();
        cwd = message.at("cwd").get<std::string>();
      } catch (...) {
        continue;
      }
      // The running instance takes the hand-over before the second launch hears so.
      if (on_second) on_second(std::move(args), std::move(cwd));
      write_all(peer.fd, "ok\n");
    }
  }
};

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const std::string& identifier, const std::vector<std::string>& args,
    const std::string& working_dir, OnSecondLaunch on_second) {
  auto address = socket_address(identifier);
  if (!address) return std::unexpected(address.error());
  // Launches of one identifier take turns here, so the socket file a killed
  // run left behind is removed by one of them and never under a new listener.
  const std::filesystem::path lock_path = address->path.string() + ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return fail("SINGLE_INSTANCE_FAILED", std::strerror(errno));
  while (::flock(lock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail("SINGLE_INSTANCE_FAILED", std::strerror(errno));
  }
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    auto first = connect_to_first(*address);
    if (!first) return std::unexpected(first.error());
    if (first->fd >= 0) {
      lock.reset();
      if (auto r = hand_over(*first, args, working_dir); !r) return std::unexpected(r.error());
      return std::unique_ptr<SingleInstance>();
    }
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.fd < 0) return fail("SINGLE_INSTANCE_FAILED", std::strerror(errno));
    if (::bind(sock.fd, reinterpret_cast<sockaddr*>(&address->addr), address->len) != 0) {
      // Nobody listens on it (checked above under the lock): a killed run's file.
      if (errno == EADDRINUSE && ::unlink(address->path.c_str()) == 0) continue;
      return fail("SINGLE_INSTANCE_FAILED", std::strerror(errno));
    }
    if (::listen(sock.fd, 16) != 0) return fail("SINGLE_INSTANCE_FAILED", std::strerror(errno));
    auto listener = std::make_unique<Listener>();
    listener->socket = std::move(sock);
    listener->path = address->path;
    listener->stop = Fd(::eventfd(0, EFD_CLOEXEC));
    if (listener->stop.fd < 0) return fail("SINGLE_INSTANCE_FAILED", std::strerror(errno));
    listener->on_second = std::move(on_second);
    listener->thread = std::thread([l = listener.get()] { l->serve(); });
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(listener)));
  }
  return fail("SINGLE_INSTANCE_FAILED", "the single-instance socket stays taken");
}

SingleInstance::SingleInstance(std::unique_ptr<Listener> listener)
    : listener_(std::move(listener)) {}

SingleInstance::~SingleInstance() {
  if (!listener_) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(listener_->stop.fd, &one, sizeof(one));
  if (listener_->thread.joinable()) listener_->thread.join();
  ::unlink(listener_->path.c_str());
}

}  // namespace qv::framework
