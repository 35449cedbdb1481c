#include "platform/thread_name.h"

#include <pthread.h>

namespace qv::platform {
namespace {

thread_local std::string full_name;

}  // namespace

std::string system_thread_name(std::string_view name) {
  std::size_t end = std::min(name.size(), kSystemThreadNameMaxBytes);
  if (end < name.size()) {
    // Step back over continuation bytes so the cut falls before a character.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  }
  return std::string(name.substr(0, end));
}

void set_current_thread_name(std::string_view name) {
  full_name = std::string(name);
  pthread_setname_np(pthread_self(), system_thread_name(name).c_str());
}

const std::string& current_thread_name() { return full_name; }

}  // namespace qv::platform
