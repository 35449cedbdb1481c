/*
 * Moves a clinic workspace to another volume in three stages. Preparation checks the destination
 * and holds a plan in memory, scheduling writes that plan to the control folder, and the start-up
 * run finds it there, copies the files and makes the destination the active storage. The copy is
 * hashed, read back and compared with the source once more before the marker is written, and the
 * source files stay where they are. Renaming the pending plan file is the last step of a run, so
 * an interrupted run is met again at the next start.
 */
#include "storage/clinic_storage_migration.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/digest.h"
#include "common/hex.h"
#include "common/text.h"
#include "platform/file_io.h"

namespace qv::storage {
namespace fs = std::filesystem;
using common::Json;

namespace {

std::unexpected<Error> code(std::string_view c) { return fail(std::string(c)); }

// Leaves out the root "/" as well, so "/data/clinic" becomes data, clinic and the root itself
// becomes an empty list.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == "." || text == "/") continue;
    parts.push_back(text);
  }
  return parts;
}

// True when `inner` is `outer` or lies below it, component by component.
bool inside_or_same(const fs::path& inner, const fs::path& outer) {
  const auto a = components(inner);
  const auto b = components(outer);
  // The size test protects `std::equal` from reading past the end of `a`. Comparing whole
  // components keeps "/data/clinic-old" out of "/data/clinic", which a comparison of plain text
  // would get wrong.
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

bool has_parent(const fs::path& path) { return !components(path).empty(); }

// A destination must be a folder that can be listed and holds no entry, not
// even a hidden one.
Result<> require_empty_folder(const fs::path& folder) {
  auto names = storage_file_io().list_folder(folder);
  if (!names) return code(STORAGE_FOLDER_REQUIRED);
  if (!names->empty()) return code(STORAGE_EMPTY_FOLDER_REQUIRED);
  return {};
}

// The caller names the failure code, because an unresolvable destination and an unresolvable
// source are reported differently.
Result<fs::path> canonical_folder(const fs::path& path, std::string_view failure) {
  auto resolved = storage_file_io().final_path(path);
  if (!resolved) return code(failure);
  return *resolved;
}

// Each working thread has one buffer of this size, so 16 threads hold 16 MiB between them.
constexpr std::size_t kCopyBlock = 1'048'576;
// Source files held open at once; the copy works through the inventory in
// groups of this many, so a system's open-file limit does not bound the
// number of files a workspace may hold.
constexpr std::size_t kOpenSourceBatch = 256;

// Files copied, read back or hashed at once. Most of a copy's time is the
// flush of each file; several flushes in flight share the volume's commits.
constexpr std::size_t kFilesInFlight = 16;

// Runs `work(i, buffer)` for every i below `count` on up to kFilesInFlight
// threads, each with a read buffer of its own. `claim(i)` runs under one lock
// just before item i starts, so checks that must precede each item stay in
// order. After the first failure no item starts; the answer is the failure of
// the lowest failed item, so one fault always gives the same code.
template <class Claim, class Work>
Result<> for_each_in_flight(std::size_t count, Claim&& claim, Work&& work) {
  // Guards `next`, `failed_at` and `failure` while threads are running.
  std::mutex lock;
  std::size_t next = 0;
  // Starts above every valid index, so the first failure recorded is always taken.
  std::size_t failed_at = count;
  std::optional<Error> failure;
  // Work already in flight goes on after a failure and may fail too. If item 5 fails first and
  // item 3 after it, item 3 replaces it; since items start in index order, every item below a
  // failed one has started and gets its say.
  auto record = [&](std::size_t index, Error error) {
    std::scoped_lock guard(lock);
    if (index < failed_at) {
      failed_at = index;
      failure = std::move(error);
    }
  };
  auto run = [&] {
    std::vector<char> buffer(kCopyBlock, 0);
    while (true) {
      std::size_t index = 0;
      {
        std::scoped_lock guard(lock);
        if (failure || next >= count) return;
        index = next++;
        // The claim runs with the lock held, so its failure is stored in place: calling `record`
        // here would lock the same mutex twice. It also means a slow claim holds up the start of
        // other items.
        if (auto ok = claim(index); !ok) {
          if (index < failed_at) {
            failed_at = index;
            failure = std::move(ok.error());
          }
          return;
        }
      }
      // Runs without the lock, which is what lets the items overlap.
      if (auto ok = work(index, buffer); !ok) record(index, std::move(ok.error()));
    }
  };
  {
    // The helpers join when this scope ends. Until then they use the locals above by reference,
    // and afterwards `failure` can be read without the lock.
    std::vector<std::jthread> helpers;
    // Counts from 1 because the calling thread takes a share: three items start two helpers, and
    // zero or one item starts none.
    for (std::size_t i = 1; i < std::min(count, kFilesInFlight); ++i) {
      // Without another thread the same work runs on fewer of them.
      try {
        helpers.emplace_back(run);
      } catch (const std::system_error&) {
        break;
      }
    }
    // Even if no helper could be started, this call works through all the items by itself.
    run();
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

// Keeps the descriptor that the probe's check returned, so the copy reads the same open file that
// was checked.
struct HeldSource {
  RelativePath path;
  platform::UniqueFd fd;
};

// Copies one held source to `target` (created new) and answers its entry.
Result<CopiedFile> copy_one(HeldSource& source, const fs::path& target, std::vector<char>& buffer) {
  platform::FileIo& io = storage_file_io();
  // Creation fails if the target already exists, so one source cannot overwrite the copy of
  // another.
  auto out = io.create_new(target, 0600);
  if (!out) return code(STORAGE_WRITE_FAILED);
  common::Sha256 digest;
  std::uint64_t count = 0;
  while (true) {
    auto got = io.read(source.fd.get(), buffer);
    if (!got) return code(STORAGE_READ_FAILED);
    if (*got == 0) break;
    const std::string_view block(buffer.data(), *got);
    if (!io.write_all(out->get(), block)) return code(STORAGE_WRITE_FAILED);
    // Hashes the bytes as they came from the source, which gives the read-back below something
    // independent of the destination to compare with.
    digest.update(block);
    count += *got;
  }
  if (!io.flush(out->get())) return code(STORAGE_FLUSH_FAILED);
  // Closes the written file before it is opened again for reading.
  out->reset();
  const auto finished = digest.finish();
  const std::string hex = common::to_hex(std::span<const std::uint8_t>(finished));
  auto written = io.open_for_reading(target);
  if (!written) return code(STORAGE_READ_FAILED);
  // The buffer is reused, so the source's bytes are gone from here on and only their digest
  // remains for the comparison.
  auto reread = sha256_file_hex(written->get(), buffer);
  if (!reread) return std::unexpected(reread.error());
  if (*reread != hex) return code(STORAGE_COPY_MISMATCH);
  return CopiedFile{stored_relative_path(source.path), count, hex};
}

}  // namespace

// --- digests -------------------------------------------------------------------------

Result<std::string> sha256_file_hex(int fd) {
  std::vector<char> buffer(kCopyBlock, 0);
  return sha256_file_hex(fd, buffer);
}

// Reads from the descriptor's current position to the end, so the caller must pass one that has
// not been read yet. The buffer's size affects speed but not the digest; an empty buffer would end
// the loop at once.
Result<std::string> sha256_file_hex(int fd, std::span<char> buffer) {
  platform::FileIo& io = storage_file_io();
  common::Sha256 digest;
  while (true) {
    auto got = io.read(fd, buffer);
    if (!got) return code(STORAGE_READ_FAILED);
    if (*got == 0) break;
    digest.update(std::string_view(buffer.data(), *got));
  }
  const auto finished = digest.finish();
  return common::to_hex(std::span<const std::uint8_t>(finished));
}

Result<std::string> sha256_path_hex(const fs::path& path) {
  auto fd = storage_file_io().open_for_reading(path);
  if (!fd) return code(STORAGE_READ_FAILED);
  return sha256_file_hex(fd->get());
}

// Accepts a relative path with either separator and refuses anything that could lead outside the
// folder it is joined to.
Result<> check_manifest_path(std::string_view path) {
  if (path.empty()) return code(STORAGE_PATH_INVALID);
  if (path.front() == '\\' || path.front() == '/') return code(STORAGE_PATH_INVALID);
  std::vector<std::string> parts;
  std::string current;
  // The added separator makes the loop store the last part too: a\b.txt gives "a" and "b.txt".
  for (char c : std::string(path) + "\\") {
    if (c == '\\' || c == '/') {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // A colon in the first part would make it a drive, as in C:\data, and so no longer a relative
  // path.
  if (!parts.empty() && parts.front().find(':') != std::string::npos) {
    return code(STORAGE_PATH_INVALID);
  }
  // Only a leading "." is refused; "a/./b" passes and "./a" does not.
  if (!parts.empty() && parts.front() == ".") return code(STORAGE_PATH_INVALID);
  bool any = false;
  for (const auto& part : parts) {
    if (part == "..") return code(STORAGE_PATH_INVALID);
    if (!part.empty() && part != ".") any = true;
  }
  if (!any) return code(STORAGE_PATH_INVALID);
  return {};
}

// Matches the name at the top of the workspace only, so a file of that name in a subfolder is
// still copied.
bool is_program_own_local_file(const RelativePath& path) {
  return path.size() == 1 && path.front() == config::kShellCacheMarker;
}

bool is_required_workspace_file(std::string_view relative) {
  std::string text(relative);
  // Each byte of 0x80 or above becomes a replacement character. The names tested below are plain
  // ASCII, so this does not change which paths match.
  if (!common::is_valid_utf8(text)) {
    std::string fixed;
    for (unsigned char c : text) {
      if (c < 0x80) {
        fixed.push_back(static_cast<char>(c));
      } else {
        fixed += "\xEF\xBF\xBD";
      }
    }
    text = fixed;
  }
  // Prefix and ending are tested separately, so paired-keln-helper\security-pepper.bin counts, and
  // so does a file deeper in that folder.
  if (text.starts_with("paired-keln-helper")) {
    for (std::string_view end :
         {".sqlite", "security-pepper.bin", ".desktop-device.json", "paired-hub-stable-key.pem"}) {
      if (text.ends_with(end)) return true;
    }
  }
  return text.find("IndexedDB") != std::string::npos && text.ends_with("CURRENT");
}

// --- copy and verify ----------------------------------------------------------------

Result<Json> copy_and_verify_workspace(const MigrationPlan& plan, VolumeProbe& probe) {
  // Checks everything that can be checked before the first write, then copies, then proves that
  // neither the source nor the volume changed meanwhile. The marker comes after all of that, so a
  // copy that failed earlier is left without one.
  const fs::path source(plan.source);
  const fs::path root(plan.selection.root);
  if (auto ok = check_storage_path(source); !ok) return std::unexpected(ok.error());
  if (auto ok = check_storage_path(root); !ok) return std::unexpected(ok.error());

  // This evidence is the baseline: it must match the plan, each file's volume id is compared with
  // it, and it is taken again in full after the copy.
  auto first = probe.volume_evidence(root);
  if (!first) return std::unexpected(first.error());
  if (auto ok = evaluate_volume_evidence(*first); !ok) return std::unexpected(ok.error());
  if (*first != plan.selection.volume) return code(STORAGE_WRONG_VOLUME);

  if (auto empty = require_empty_folder(root); !empty) return std::unexpected(empty.error());

  auto inventory = list_workspace_files(source);
  if (!inventory) return std::unexpected(inventory.error());
  // The program's own file is left out of both listings, so its appearing or vanishing during the
  // copy does not count as a change of the source.
  std::erase_if(*inventory, is_program_own_local_file);
  if (inventory->empty()) return code(STORAGE_SOURCE_EMPTY);

  // Every source file must be free before anything is written to the
  // destination; each is opened exclusively and closed again at once.
  for (const auto& relative : *inventory) {
    auto held = probe.check_source_closed(native_relative_path(source, relative));
    if (!held) return std::unexpected(held.error());
  }

  const fs::path data = root / kDataFolder;
  if (!storage_file_io().create_folder(data, 0700)) return code(STORAGE_WRITE_FAILED);

  // Sized in advance so that each thread fills its own slot without a lock. The manifest thus
  // follows the sorted inventory, whatever order the files finish in.
  std::vector<CopiedFile> copied(inventory->size());
  // With 600 files the batches are 0 to 255, 256 to 511 and 512 to 599. `held` is destroyed at the
  // end of each round, which closes that batch's sources before the next is opened.
  for (std::size_t start = 0; start < inventory->size(); start += kOpenSourceBatch) {
    const std::size_t end = std::min(inventory->size(), start + kOpenSourceBatch);
    std::vector<HeldSource> held;
    held.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
      // Opened a second time because the pass above closed its descriptors; a file taken into use
      // since then is caught here.
      auto fd = probe.check_source_closed(native_relative_path(source, (*inventory)[i]));
      if (!fd) return std::unexpected(fd.error());
      held.push_back(HeldSource{(*inventory)[i], std::move(*fd)});
    }
    std::vector<fs::path> targets(held.size());
    // Before each file: the destination is still the chosen volume and the
    // file's folder exists, owner-only as at home.
    auto prepare = [&](std::size_t i) -> Result<> {
      auto id = probe.volume_id(root);
      if (!id) return std::unexpected(id.error());
      if (*id != first->volumeId) return code(STORAGE_WRONG_VOLUME);
      targets[i] = native_relative_path(data, held[i].path);
      const fs::path parent = targets[i].parent_path();
      if (parent.empty()) return code(STORAGE_PATH_INVALID);
      // The folders are created first because the path check that follows needs each of them to
      // exist.
      if (!platform::create_private_folders(parent)) return code(STORAGE_WRITE_FAILED);
      return check_storage_path(parent);
    };
    auto copy = [&](std::size_t i, std::vector<char>& buffer) -> Result<> {
      auto entry = copy_one(held[i], targets[i], buffer);
      if (!entry) return std::unexpected(entry.error());
      // `i` counts within the batch, so `start` is added to reach the file's place in the whole
      // inventory.
      copied[start + i] = std::move(*entry);
      return {};
    };
    if (auto ok = for_each_in_flight(held.size(), prepare, copy); !ok) {
      return std::unexpected(ok.error());
    }
  }

  // The listing finds files added or removed during the copy; the digests below find files whose
  // content changed.
  auto second = list_workspace_files(source);
  if (!second) return std::unexpected(second.error());
  std::erase_if(*second, is_program_own_local_file);
  if (*second != *inventory) return code(STORAGE_SOURCE_CHANGED);

  // The source must still hold exactly what was copied.
  std::vector<platform::UniqueFd> reopened(copied.size());
  auto reopen = [&](std::size_t i) -> Result<> {
    auto fd = probe.check_source_closed(native_relative_path(source, (*inventory)[i]));
    if (!fd) return std::unexpected(fd.error());
    reopened[i] = std::move(*fd);
    return {};
  };
  auto compare = [&](std::size_t i, std::vector<char>& buffer) -> Result<> {
    auto digest = sha256_file_hex(reopened[i].get(), buffer);
    // Closing each file as soon as it is hashed keeps at most one open per thread, so this pass
    // needs no batches.
    reopened[i].reset();
    if (!digest) return std::unexpected(digest.error());
    if (*digest != copied[i].digest) return code(STORAGE_SOURCE_CHANGED);
    return {};
  };
  if (auto ok = for_each_in_flight(copied.size(), reopen, compare); !ok) {
    return std::unexpected(ok.error());
  }

  // Compares the full evidence and not only the id, so a change in the volume's protection during
  // the copy is noticed even when the volume is the same.
  auto last = probe.volume_evidence(root);
  if (!last) return std::unexpected(last.error());
  if (*last != *first) return code(STORAGE_PROTECTION_CHANGED);

  auto manifest = serialize_manifest(copied);
  if (!manifest) return std::unexpected(manifest.error());
  // Taken over the serialized text, which the write below produces again from the same list, so
  // the digest is that of the manifest file's content.
  const std::string manifest_digest = common::sha256_hex(*manifest);
  if (auto ok = write_migration_manifest(root / kManifestFile, copied); !ok) {
    return std::unexpected(ok.error());
  }

  WorkspaceMarker marker{
      std::string(kStorageSchema), plan.selection.workspaceId, *first, manifest_digest, {}};
  std::uint64_t total = 0;
  for (const auto& file : copied) {
    if (is_required_workspace_file(file.path)) marker.required.push_back(file.path);
    total += file.bytes;
  }
  // At least two required files must have been copied. The manifest is already on the destination
  // at this point, but the marker is not.
  if (marker.required.size() < 2) return code(STORAGE_SOURCE_INCOMPLETE);
  if (auto ok = write_workspace_marker(root / kWorkspaceMarkerFile, marker); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = verify_volume_protection(
          plan.selection,
          [&probe](const fs::path& folder) { return probe.volume_evidence(folder); });
      !ok) {
    return std::unexpected(ok.error());
  }
  // This receipt is only returned here. The start-up run stores it, after the new selection is in
  // place.
  return Json{{"bytes", total},
              {"cleanupRequired", true},
              {"destination", plan.selection.root},
              {"files", copied.size()},
              {"manifestDigest", manifest_digest},
              {"planId", plan.id},
              {"schema", kStorageSchema},
              {"source", plan.source},
              {"sourcePreserved", true},
              {"workspaceId", plan.selection.workspaceId}};
}

// --- the start-up run ---------------------------------------------------------------

namespace {

// The rename takes the plan out of the pending place and keeps it as a record in one step, for
// example as "migration-", the plan id and ".done.json".
Result<> retire_plan(const fs::path& control, const MigrationPlan& plan, std::string_view suffix) {
  const fs::path from = control / kPendingMigrationFile;
  const fs::path to = control / ("migration-" + plan.id + std::string(suffix));
  if (!storage_file_io().rename_replace(from, to)) return code(STORAGE_FINALIZE_FAILED);
  return {};
}

// Roots are compared by component, so a trailing separator does not matter; the other fields must
// match exactly.
bool selections_equal(const StorageSelection& a, const StorageSelection& b) {
  return a.schema == b.schema && a.workspaceId == b.workspaceId &&
         same_path(fs::path(a.root), fs::path(b.root)) && a.volume == b.volume;
}

}  // namespace

// Answers false when no plan is pending and true when one was completed. A failed copy is an
// error, and its plan is retired so that the next start does not try it again.
Result<bool> run_pending_migration(ActiveStorage& storage) {
  const fs::path control = storage.control_dir();
  const fs::path plan_file = control / kPendingMigrationFile;
  if (auto info = storage_file_io().status(plan_file, platform::Links::refuse); !info) {
    // Only a missing file means there is nothing to do. A plan that cannot be examined is
    // reported, so the start does not go on as if none existed.
    if (platform::names_missing_entry(info.error())) return false;
    return code(STORAGE_READ_FAILED);
  }
  auto plan = read_migration_plan(plan_file);
  if (!plan) return std::unexpected(plan.error());
  if (auto ok = check_selection_schema(plan->selection); !ok) return std::unexpected(ok.error());

  // The storage already runs on the plan's destination, so the copy was finished at an earlier
  // start and only the plan's retirement is left. Copying again would fail, because the
  // destination is no longer empty.
  if (storage.selection() && selections_equal(*storage.selection(), plan->selection)) {
    if (auto ok = check_active_volume(storage, true); !ok) return std::unexpected(ok.error());
    if (auto ok = retire_plan(control, *plan, ".done.json"); !ok)
      return std::unexpected(ok.error());
    return true;
  }

  const fs::path current = clinic_data_dir(storage);
  const auto source_final = storage_file_io().final_path(fs::path(plan->source));
  const auto current_final = storage_file_io().final_path(current);
  // The plan's source must still be the folder in use now, compared by final path. Otherwise the
  // run would copy a workspace the clinic has since left and then make that copy active.
  if (plan->schema != kStorageSchema || !common::is_lower_hex(plan->id, 32) ||
      plan->actorId.empty() || plan->storeId.empty() || !source_final || !current_final ||
      !same_path(*source_final, *current_final)) {
    return code(STORAGE_PLAN_INVALID);
  }
  if (auto ok = check_active_volume(storage, true); !ok) return std::unexpected(ok.error());

  auto receipt = copy_and_verify_workspace(*plan, *storage.probe());
  if (!receipt) {
    const std::string failure = receipt.error().code;
    // The error note is written before the plan is retired. If the note cannot be written, the
    // plan stays pending and that write error is returned in place of the copy's failure.
    if (auto ok = write_storage_json(
            control / kMigrationErrorFile,
            Json{{"code", failure}, {"planId", plan->id}, {"sourcePreserved", true}});
        !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = retire_plan(control, *plan, ".failed.json"); !ok) {
      return std::unexpected(ok.error());
    }
    return code(failure);
  }
  // The selection is written before the receipt: a failure between the two
  // must not leave a receipt announcing a move that never took effect. A
  // failed receipt write leaves the plan pending, and the next start retires
  // it as done because the selection already names its workspace.
  if (auto ok = write_storage_selection(control / kActiveStorageFile, plan->selection); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = write_storage_json(control / kMigrationReceiptFile, *receipt); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = retire_plan(control, *plan, ".done.json"); !ok) return std::unexpected(ok.error());
  return true;
}

}  // namespace qv::storage

// --- preparation and scheduling ----------------------------------------------------

namespace qv::storage {

// Writes nothing to disk. The plan waits in `storage.prepared_plan` until it is scheduled, and a
// later preparation replaces it.
Result<Json> prepare_storage_migration(ActiveStorage& storage, const fs::path& destination,
                                       const std::string& actor_id, const std::string& store_id) {
  if (auto ok = check_active_volume(storage, true); !ok) return std::unexpected(ok.error());
  auto source = active_data_dir(storage);
  if (!source) return std::unexpected(source.error());
  if (auto ok = check_storage_path(*source); !ok) return std::unexpected(ok.error());
  if (auto ok = check_storage_path(destination); !ok) return std::unexpected(ok.error());
  // Source and destination are compared by their final paths, since two spellings may name the
  // same folder.
  auto target = canonical_folder(destination, STORAGE_FOLDER_REQUIRED);
  if (!target) return std::unexpected(target.error());
  auto from = canonical_folder(*source, STORAGE_SOURCE_UNAVAILABLE);
  if (!from) return std::unexpected(from.error());

  // A control folder that does not exist yet cannot hold the existing target,
  // so its path as given serves the comparison.
  const fs::path control =
      storage_file_io().final_path(storage.control_dir()).value_or(storage.control_dir());
  // Nesting is refused both ways: with the source at /data/clinic, neither /data/clinic/new nor
  // /data will do. A destination in the control folder is refused too, as is a file system root.
  if (inside_or_same(*from, *target) || inside_or_same(*target, *from) ||
      inside_or_same(*target, control) || !has_parent(*target)) {
    return code(STORAGE_DESTINATION_INVALID);
  }
  if (auto empty = require_empty_folder(*target); !empty) return std::unexpected(empty.error());
  auto evidence = storage.probe()->volume_evidence(*target);
  if (!evidence) return std::unexpected(evidence.error());
  if (auto ok = evaluate_volume_evidence(*evidence); !ok) return std::unexpected(ok.error());

  auto files = list_workspace_files(*from);
  if (!files) return std::unexpected(files.error());
  std::erase_if(*files, is_program_own_local_file);
  std::uint64_t bytes = 0;
  for (const auto& file : *files) {
    auto info =
        storage_file_io().status(native_relative_path(*from, file), platform::Links::follow);
    if (!info) return code(STORAGE_READ_FAILED);
    const std::uint64_t size = info->size;
    // Compares with the room that is left before adding, because an unsigned sum would wrap round
    // to a small number without any error.
    if (bytes > std::numeric_limits<std::uint64_t>::max() - size) return code(STORAGE_TOO_LARGE);
    bytes += size;
  }
  if (files->empty()) return code(STORAGE_SOURCE_EMPTY);

  // The plan and the new workspace get separate random ids. The file count and byte total describe
  // the source as it is now; the later copy takes its own inventory and does not compare against
  // them.
  MigrationPlan plan{
      std::string(kStorageSchema),
      random_hex_id(),
      from->string(),
      StorageSelection{std::string(kStorageSchema), random_hex_id(), target->string(), *evidence},
      files->size(),
      bytes,
      actor_id,
      store_id};
  // Both paths go into JSON, in the reply and later in the plan file, and JSON text has to be
  // valid UTF-8.
  if (!common::is_valid_utf8(plan.source) || !common::is_valid_utf8(plan.selection.root)) {
    return code(STORAGE_BUSY);
  }
  // Built before the plan is moved into the shared slot, because the move leaves `plan` without
  // its strings.
  Json reply{{"planId", plan.id},
             {"source", plan.source},
             {"destination", plan.selection.root},
             {"files", plan.preparedFiles},
             {"bytes", plan.preparedBytes},
             {"sourcePreserved", true},
             {"restartRequired", true}};
  auto held = storage.prepared_plan.lock();
  if (!held) return code(STORAGE_BUSY);
  **held = std::move(plan);
  return reply;
}

Result<> schedule_storage_migration(ActiveStorage& storage, const std::string& plan_id,
                                    const std::string& actor_id, const std::string& store_id) {
  if (auto ok = check_active_volume(storage, true); !ok) return ok;
  // The lock is held until the function returns, so another preparation cannot replace the plan
  // between the check and the write.
  auto held = storage.prepared_plan.lock();
  if (!held) return code(STORAGE_BUSY);
  // The same actor and store that prepared the plan must schedule it. No plan, a replaced plan and
  // a different person or store all give the same code.
  if (!**held || (**held)->id != plan_id || (**held)->actorId != actor_id ||
      (**held)->storeId != store_id) {
    return code(STORAGE_PLAN_EXPIRED);
  }
  const fs::path control = storage.control_dir();
  const fs::path plan_file = control / kPendingMigrationFile;
  const auto info = storage_file_io().status(plan_file, platform::Links::refuse);
  // A status that succeeds means an earlier plan is still waiting for its run, and it is not
  // overwritten.
  if (info) return code(STORAGE_TRANSITION_PENDING);
  // Only a plan file that does not exist counts as absent: one that cannot
  // be examined may be a pending plan that must not be overwritten.
  if (!platform::names_missing_entry(info.error())) return code(STORAGE_READ_FAILED);
  // The control folder may not exist yet when the first migration is scheduled, and the path check
  // below needs it to.
  if (!storage_file_io().status(control, platform::Links::follow) &&
      !platform::create_private_folders(control)) {
    return code(STORAGE_WRITE_FAILED);
  }
  if (auto ok = check_storage_path(control); !ok) return ok;
  // The plan reaches the disk before the transition flag is set and the slot is cleared. If the
  // write fails, the prepared plan is still held and can be scheduled again.
  if (auto ok = write_migration_plan(plan_file, ***held); !ok) return ok;
  storage.transition.store(true);
  **held = std::nullopt;
  return {};
}

}  // namespace qv::storage
