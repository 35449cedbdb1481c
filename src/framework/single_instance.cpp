#include "framework/single_instance.h"

#include <poll.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/digest.h"
#include "platform/file_io.h"
#include "platform/known_folders.h"
#include "platform/user_socket.h"

namespace qv::framework {
namespace {

constexpr const char* kFailed = "SINGLE_INSTANCE_FAILED";
constexpr std::size_t kMaxMessageBytes = 256 * 1024;
constexpr int kBindAttempts = 5;
constexpr int kListenBacklog = 16;
constexpr int kPeerTimeoutMs = 2000;

using platform::UniqueFd;

std::unexpected<Error> failed(const Error& error) { return fail(kFailed, error.detail); }

// The socket lives in the user's runtime folder, where no other account can
// create an entry first (an abstract name has no permissions, so anyone could
// take it and keep this program from starting).
Result<std::filesystem::path> socket_path(const std::string& identifier) {
  auto folder = platform::user_runtime_folder();
  if (!folder) return failed(folder.error());
  std::filesystem::path path =
      *folder / ("qv-" + common::sha256_hex(identifier).substr(0, 32) + ".sock");
  if (auto fits = platform::check_user_socket_path(path); !fits) return failed(fits.error());
  return path;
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

// Connects to a running instance; an invalid descriptor when none listens.
Result<UniqueFd> connect_to_first(const std::filesystem::path& path) {
  auto fd = platform::connect_user_socket(path);
  if (!fd) return failed(fd.error());
  if (*fd && !platform::socket_peer_is_this_user(fd->get())) {
    return fail(kFailed, "the single-instance socket belongs to another user");
  }
  return fd;
}

Result<> hand_over(const UniqueFd& fd, const std::vector<std::string>& args,
                   const std::string& cwd) {
  nlohmann::json message{{"args", args}, {"cwd", cwd}};
  if (!write_all(fd.get(),
                 message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")) {
    return fail(kFailed, "the running instance did not take the hand-over");
  }
  auto ack = read_line(fd.get());
  if (!ack || *ack != "ok") {
    return fail(kFailed, "the running instance did not confirm the hand-over");
  }
  return {};
}

}  // namespace

struct SingleInstance::Listener {
  UniqueFd socket;
  std::filesystem::path path;
  UniqueFd stop;
  std::thread thread;
  OnSecondLaunch on_second;

  void serve() {
    for (;;) {
      pollfd fds[2] = {{socket.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
      if (!platform::system_file_io().wait(fds, -1) || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      auto peer = platform::accept_user_socket(socket.get());
      if (!peer) continue;
      if (!platform::socket_peer_is_this_user(peer->get())) continue;
      auto line = read_line(peer->get());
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
      write_all(peer->get(), "ok\n");
    }
  }
};

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const std::string& identifier, const std::vector<std::string>& args,
    const std::string& working_dir, OnSecondLaunch on_second) {
  auto path = socket_path(identifier);
  if (!path) return std::unexpected(path.error());
  // Launches of one identifier take turns here, so the socket file a killed
  // run left behind is removed by one of them and never under a new listener.
  auto lock = platform::lock_file_exclusively(path->string() + ".lock");
  if (!lock) return failed(lock.error());
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    auto first = connect_to_first(*path);
    if (!first) return std::unexpected(first.error());
    if (*first) {
      lock->reset();
      if (auto r = hand_over(*first, args, working_dir); !r) return std::unexpected(r.error());
      return std::unique_ptr<SingleInstance>();
    }
    auto sock = platform::listen_user_socket(*path, kListenBacklog);
    if (!sock) {
      if (sock.error().code != platform::kUserSocketTaken) return failed(sock.error());
      // Nobody listens on it (checked above under the lock): a killed run's file.
      if (auto removed = platform::remove_user_socket(*path); !removed) {
        return failed(removed.error());
      }
      continue;
    }
    auto listener = std::make_unique<Listener>();
    listener->socket = std::move(*sock);
    listener->path = *path;
    auto stop = platform::create_wake_event();
    if (!stop) return failed(stop.error());
    listener->stop = std::move(*stop);
    listener->on_second = std::move(on_second);
    listener->thread = std::thread([l = listener.get()] { l->serve(); });
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(listener)));
  }
  return fail(kFailed, "the single-instance socket stays taken");
}

SingleInstance::SingleInstance(std::unique_ptr<Listener> listener)
    : listener_(std::move(listener)) {}

SingleInstance::~SingleInstance() {
  if (!listener_) return;
  platform::signal_wake_event(listener_->stop.get());
  if (listener_->thread.joinable()) listener_->thread.join();
  (void)platform::remove_user_socket(listener_->path);
}

}  // namespace qv::framework
