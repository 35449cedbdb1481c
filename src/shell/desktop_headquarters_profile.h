// The headquarters data folder: settled at start in the headquarters channel,
// given to every window as its web-view data folder, kept as managed state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qv::framework {
class App;
}

namespace qv::shell {

inline constexpr std::string_view kHeadquartersProfileWarningTitle = "쿼베인 · 본사 자료 위치 확인";

// Managed state: the headquarters data folder chosen at start.
struct HeadquartersProfile {
  std::filesystem::path folder;
};

// The folder this run uses, or the error text for the warning box.
// `local_data_root` is the per-user local application-data folder.
std::expected<std::filesystem::path, std::string> select_headquarters_profile(
    std::string_view identifier, const std::filesystem::path& local_data_root);

}  // namespace qv::shell
