#include "shell/desktop_headquarters_profile.h"

namespace qv::shell {

// Without a stored selection and without other candidate folders the default
// candidate is the result, as built and not yet created. Stored selections and
// package candidates are not read yet.
std::expected<std::filesystem::path, std::string> select_headquarters_profile(
    std::string_view identifier, const std::filesystem::path& local_data_root) {
  return local_data_root / std::string(identifier);
}

}  // namespace qv::shell
