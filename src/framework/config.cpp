/*
 * Looks up a window's entry by exact label; the pointer refers into the caller's `config`.
 */
#include "framework/config.h"

namespace qv::framework {

const WindowConfig* find_window_config(const AppConfig& config, std::string_view label) {
  for (const auto& window : config.windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

}  // namespace qv::framework
