#include "storage/clinic_storage_migration.h"

#include <sys/stat.h>

#include <cerrno>

namespace qv::storage {
namespace fs = std::filesystem;

Result<bool> run_pending_migration(ActiveStorage& storage) {
  const fs::path plan_file = storage.control_dir() / kPendingMigrationFile;
  struct stat info {};
  if (::lstat(plan_file.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(std::string(STORAGE_READ_FAILED));
  }
  auto plan = read_migration_plan(plan_file);
  if (!plan) return std::unexpected(plan.error());
  if (auto ok = check_selection_schema(plan->selection); !ok) return std::unexpected(ok.error());
  // The copy itself is not carried out by this build; the plan stays pending.
  return fail(std::string(STORAGE_PLAN_INVALID));
}

}  // namespace qv::storage
