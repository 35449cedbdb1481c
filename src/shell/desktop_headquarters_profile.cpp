/*
 * Decides which folder holds the headquarters data and remembers a choice the user made. It
 * collects the filled folders below the local data folder and below each package's cache, then
 * lets a stored record decide. Without a record, no candidate gives the default path, a single one
 * is taken, and several lead to one question per folder. A Yes is written as a record before the
 * path is returned, through a temporary file that is moved into place. Failures travel as codes
 * until select_headquarters_profile turns them into the text for the user.
 */
#include "shell/desktop_headquarters_profile.h"

#include <chrono>
#include <ctime>
#include <map>
#include <utility>

#include "common/json.h"
#include "common/text.h"
#include "config/app_config.h"
#include "platform/file_info.h"
#include "platform/file_io.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace qv::shell {
namespace fs = std::filesystem;

namespace {

// Ends with an open parenthesis; headquarters_profile_error_text adds the code and closes it. The
// text tells the user that data and PIN are kept and that no folder should be deleted.
constexpr std::string_view kErrorTextHead =
    "본사 자료 위치를 확인하지 못했습니다. 기존 자료와 PIN은 보존되어 있습니다. 새 계정을 "
    "만들거나 폴더를 지우지 말고 본사 자료 위치의 복구 확인을 요청해 주세요. (";
constexpr std::string_view kPackagesFolder = "Packages";
constexpr std::string_view kRecordFolder = ".quorvane";
constexpr std::string_view kRecordSubfolder = "desktop-profiles";

// The system's identity of an open folder: device (volume) and inode (file
// index), ordered as unsigned numbers.
using FolderIdentity = std::pair<std::uint64_t, std::uint64_t>;
using CandidateSet = std::map<FolderIdentity, fs::path>;

// The detail serves callers inside the program only: the text for the user is built from the code
// alone.
std::unexpected<Error> profile_error(std::string_view code, std::string detail = {}) {
  return fail(std::string(code), std::move(detail));
}

bool accepted_identifier(std::string_view identifier) {
  const std::string_view headquarters = config::kHeadquartersApplicationIdentifier;
  if (identifier == headquarters) return true;
  // The length is compared as well, because a beginning and an ending alone would also accept
  // extra text between the two.
  return identifier.size() == headquarters.size() + kValidationIdentifierSuffix.size() &&
         identifier.starts_with(headquarters) && identifier.ends_with(kValidationIdentifierSuffix);
}

// Every entry from `path` up to the root, read without following links: a
// missing entry is skipped, a link refuses the walk.
Result<void> reject_linked_ancestors(const fs::path& path) {
  // For /home/u/.quorvane this looks at .quorvane, u, home and the root itself. The end test
  // stands after the check so that the root is covered too.
  for (fs::path at = path;; at = at.parent_path()) {
    auto kind = platform::file_kind(at);
    if (!kind) {
      // Missing entries must pass, since the record's folders do not exist before the first choice
      // is written.
      if (kind.error().code != platform::kFileNotFound) {
        return profile_error(HQ_PROFILE_UNREADABLE, kind.error().detail);
      }
    } else if (*kind == platform::FileKind::reparse_point) {
      return profile_error(HQ_PROFILE_LINK_NOT_ALLOWED, at.string());
    }
    if (!at.has_relative_path() || at.parent_path() == at) break;
  }
  return {};
}

// None for a folder that does not exist or is empty; the canonical path of a
// folder that holds something.
Result<std::optional<fs::path>> inspect_candidate_folder(const fs::path& path) {
  auto kind = platform::file_kind(path);
  if (!kind) {
    if (kind.error().code == platform::kFileNotFound) return std::nullopt;
    return profile_error(HQ_PROFILE_UNREADABLE, kind.error().detail);
  }
  if (*kind == platform::FileKind::reparse_point) {
    return profile_error(HQ_PROFILE_LINK_NOT_ALLOWED, path.string());
  }
  // A file in the folder's place is an error, not a missing candidate, so the selection stops
  // instead of going on without it.
  if (*kind != platform::FileKind::folder) return profile_error(HQ_PROFILE_INVALID, path.string());
  if (auto walked = reject_linked_ancestors(path); !walked) return std::unexpected(walked.error());
  platform::FileIo& io = platform::system_file_io();
  auto entries = io.list_folder(path);
  if (!entries) {
    return profile_error(HQ_PROFILE_UNREADABLE, path.string() + ": " + entries.error().detail);
  }
  // An empty folder holds no data to choose, and counting it could raise a question between it and
  // the real one.
  if (entries->empty()) return std::nullopt;
  auto canonical = io.final_path(path);
  if (!canonical) {
    return profile_error(HQ_PROFILE_UNREADABLE, path.string() + ": " + canonical.error().detail);
  }
  return *canonical;
}

// Opens the folder and asks the open descriptor, so that device and inode both belong to the same
// folder even if the path is changed meanwhile.
Result<FolderIdentity> folder_identity(const fs::path& path) {
  platform::FileIo& io = platform::system_file_io();
  auto fd = io.open_folder(path);
  if (!fd) return profile_error(HQ_PROFILE_IDENTITY_UNAVAILABLE, path.string());
  auto status = io.descriptor_status(fd->get());
  if (!status) return profile_error(HQ_PROFILE_IDENTITY_UNAVAILABLE, path.string());
  return FolderIdentity{status->device, status->inode};
}

Result<void> add_candidate(CandidateSet& candidates, const fs::path& path) {
  auto inspected = inspect_candidate_folder(path);
  if (!inspected) return std::unexpected(inspected.error());
  if (!*inspected) return {};
  auto identity = folder_identity(**inspected);
  if (!identity) return std::unexpected(identity.error());
  // The identity is the key, so a folder reached by two paths counts once and raises no question;
  // the path added last is kept.
  candidates[*identity] = **inspected;
  return {};
}

Result<CandidateSet> collect_candidates(const fs::path& local, std::string_view identifier) {
  CandidateSet candidates;
  if (auto added = add_candidate(candidates, local / identifier); !added) {
    return std::unexpected(added.error());
  }
  const fs::path packages = local / kPackagesFolder;
  platform::FileIo& io = platform::system_file_io();
  auto names = io.list_folder(packages);
  // Without a packages folder the plain candidate, if there is one, is the whole result. Any other
  // failure stops the selection, because a folder with data might be overlooked.
  if (!names) {
    if (names.error().code == platform::kFileNotFound) return candidates;
    return profile_error(HQ_PROFILE_PACKAGES_UNREADABLE, names.error().detail);
  }
  for (const std::string& name : *names) {
    auto status = io.status(packages / name, platform::Links::refuse);
    if (!status) return profile_error(HQ_PROFILE_PACKAGES_UNREADABLE, status.error().detail);
    // Plain files beside the package folders are passed over without an error.
    if (status->kind != platform::FileKind::folder) continue;
    // Windows keeps the redirected local data of a packaged application under LocalCache/Local of
    // its package, so the same identifier can have a second folder there.
    if (auto added =
            add_candidate(candidates, packages / name / "LocalCache" / "Local" / identifier);
        !added) {
      return std::unexpected(added.error());
    }
  }
  return candidates;
}

// None means that no choice was ever stored and lets the caller go on to the candidates. Every
// other failure is an error, so a damaged or unreadable record never leads to a new question.
Result<std::optional<std::string>> read_selection_record(const fs::path& record) {
  if (auto walked = reject_linked_ancestors(record); !walked)
    return std::unexpected(walked.error());
  platform::FileIo& io = platform::system_file_io();
  // Opened without following a link: one put in place after the walk above
  // is refused, never read.
  auto fd = io.open_for_reading(record, platform::Links::refuse);
  if (!fd) {
    if (fd.error().code == platform::kFileNotFound) return std::nullopt;
    if (fd.error().code == platform::kFileIsLink) {
      return profile_error(HQ_PROFILE_LINK_NOT_ALLOWED, record.string());
    }
    return profile_error(HQ_PROFILE_SELECTION_UNREADABLE, fd.error().detail);
  }
  auto bytes = platform::read_at_most(io, fd->get(), kProfileSelectionLimit);
  if (!bytes) return profile_error(HQ_PROFILE_SELECTION_UNREADABLE, bytes.error().detail);
  if (bytes->size() > kProfileSelectionLimit) {
    return profile_error(HQ_PROFILE_SELECTION_INVALID, "record over the size cap");
  }
  return std::move(*bytes);
}

// The stored `root` when the record is a valid `ProfileSelection` made for
// `identifier`.
Result<fs::path> parse_profile_selection(std::string_view bytes, std::string_view identifier) {
  auto parsed = common::parse_strict(bytes, {kProfileSelectionLimit, 4});
  // Exactly three members are accepted; with the three lookups below this also rules out an
  // unknown one.
  if (!parsed || !parsed->is_object() || parsed->size() != 3) {
    return profile_error(HQ_PROFILE_SELECTION_INVALID, "not a selection record");
  }
  for (const char* member : {"schema", "identifier", "root"}) {
    auto found = parsed->find(member);
    if (found == parsed->end() || !found->is_string()) {
      return profile_error(HQ_PROFILE_SELECTION_INVALID, std::string("member ") + member);
    }
  }
  const fs::path root((*parsed)["root"].get<std::string>());
  // The identifier inside must match as well as the file name, so a record copied from the
  // validation identifier to the other one is refused. A relative root would depend on the working
  // directory.
  if ((*parsed)["schema"].get<std::string>() != kProfileSelectionSchema ||
      (*parsed)["identifier"].get<std::string>() != identifier || !root.is_absolute()) {
    return profile_error(HQ_PROFILE_SELECTION_INVALID, "schema, identifier or root");
  }
  return root;
}

// The stored root must still be one of the folders just collected. If it was emptied or removed
// since, this fails instead of quietly starting on another folder or a fresh one.
Result<fs::path> stored_choice(const fs::path& root, const CandidateSet& candidates) {
  if (auto walked = reject_linked_ancestors(root); !walked) return std::unexpected(walked.error());
  // The candidates hold canonical paths, so the stored root is brought into the same form before
  // the comparison.
  const auto canonical = platform::system_file_io().final_path(root);
  if (!canonical) return profile_error(HQ_PROFILE_SELECTED_UNAVAILABLE, canonical.error().detail);
  for (const auto& [identity, path] : candidates) {
    if (path == *canonical) return path;
  }
  return profile_error(HQ_PROFILE_SELECTED_UNAVAILABLE, "not among the candidates");
}

// Only decorates the question: each failure gives the fixed unknown text, so a folder without a
// readable time can still be offered.
std::string folder_time(const fs::path& folder) {
  const auto status = platform::system_file_io().status(folder, platform::Links::follow);
  if (!status) return std::string(kUnknownFolderTime);
  // Rounds down also before 1970: 1.9 seconds become 1, and -0.5 becomes -1.
  const std::time_t modified = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(status->modified.time_since_epoch()).count());
  std::tm local{};
  if (::localtime_r(&modified, &local) == nullptr) return std::string(kUnknownFolderTime);
  char text[32];
  // A result of zero means that the text did not fit. This format needs 16 characters and the
  // closing zero for a four-digit year, well within the 32 bytes.
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
    return std::string(kUnknownFolderTime);
  }
  return text;
}

// Used when the desktop brings no dialog. Its empty answer ends the selection with an error, so
// several candidates are never decided without the user.
std::optional<framework::MessageBoxAnswer> no_box(const framework::MessageBox&) {
  return std::nullopt;
}

// A folder source given by the caller goes before the platform's own; a failure of either is
// answered with the same code.
Result<fs::path> known_folder(const std::function<Result<fs::path>()>& given,
                              Result<fs::path> (*platform_folder)()) {
  auto folder = given ? given() : platform_folder();
  if (!folder) return profile_error(HQ_PROFILE_LOCAL_PATH_UNAVAILABLE, folder.error().detail);
  return folder;
}

Result<fs::path> select(std::string_view identifier, const ProfileDesktop& desktop) {
  auto local = known_folder(desktop.local_data_folder, platform::local_app_data_folder);
  if (!local) return local;
  auto profile = known_folder(desktop.profile_folder, platform::user_profile_folder);
  if (!profile) return profile;
  // A local folder that is not absolute is answered with the identifier's code as well.
  if (!accepted_identifier(identifier) || !local->is_absolute()) {
    return profile_error(HQ_PROFILE_IDENTIFIER_INVALID, std::string(identifier));
  }

  // Collected before the record is read, because a stored root is valid only as one of these. A
  // candidate that is a link or cannot be read therefore stops the selection even when a record
  // exists.
  auto candidates = collect_candidates(*local, identifier);
  if (!candidates) return std::unexpected(candidates.error());

  const fs::path record = profile_selection_path(*profile, identifier);
  auto stored = read_selection_record(record);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    auto root = parse_profile_selection(**stored, identifier);
    if (!root) return root;
    // A record is final: if its root does not fit, the error is returned and the user is not asked
    // again.
    return stored_choice(*root, *candidates);
  }

  // Only the path is returned; the folder is not created here.
  if (candidates->empty()) return *local / identifier;
  // Nothing is stored for a single candidate, so a second one that appears later still leads to
  // the question.
  if (candidates->size() == 1) return candidates->begin()->second;

  const auto& ask = desktop.ask ? desktop.ask : no_box;
  std::size_t index = 0;
  // The order is that of device and inode, not of names. With three candidates the user sees 1/3,
  // 2/3 and 3/3; No moves on, and No to the last one ends like a cancel.
  for (const auto& [identity, path] : *candidates) {
    ++index;
    const auto answer = ask(framework::MessageBox{
        std::string(kProfileQuestionTitle), profile_question_text(candidates->size(), index, path),
        framework::MessageBoxButtons::YesNoCancel, framework::MessageBoxIcon::Question,
        std::nullopt});
    if (!answer) return profile_error(HQ_PROFILE_SELECTION_DIALOG_UNAVAILABLE);
    if (*answer == framework::MessageBoxAnswer::Cancel) {
      return profile_error(HQ_PROFILE_SELECTION_CANCELLED);
    }
    if (*answer == framework::MessageBoxAnswer::Yes) {
      // The choice counts only once it is stored. If the write fails, the selection fails too, so
      // that the program does not run on a folder the next start would know nothing about.
      if (auto written = write_profile_selection(record, identifier, path); !written) {
        return std::unexpected(written.error());
      }
      return path;
    }
  }
  return profile_error(HQ_PROFILE_SELECTION_CANCELLED);
}

}  // namespace

std::expected<fs::path, std::string> select_headquarters_profile(std::string_view identifier,
                                                                 const ProfileDesktop& desktop) {
  // The code is all that goes on from here; the detail of the error is dropped.
  auto chosen = select(identifier, desktop);
  if (!chosen) return std::unexpected(headquarters_profile_error_text(chosen.error().code));
  return *chosen;
}

framework::MessageBox headquarters_profile_warning(std::string error_text) {
  return framework::MessageBox{std::string(kHeadquartersProfileWarningTitle), std::move(error_text),
                               framework::MessageBoxButtons::Ok, framework::MessageBoxIcon::Warning,
                               std::nullopt};
}

std::string headquarters_profile_error_text(std::string_view code) {
  return std::string(kErrorTextHead) + std::string(code) + ")";
}

// Reads the folder's time from the disk while building the text. The count appears twice: with two
// candidates the first box speaks of 2 places and then shows 1/2.
std::string profile_question_text(std::size_t count, std::size_t index, const fs::path& candidate) {
  const std::string n = std::to_string(count);
  return "기존 본사 자료 위치가 " + n + "곳 있습니다. 사용할 위치를 한 번 선택해 주세요.\n\n위치 " +
         std::to_string(index) + "/" + n + "\n" + candidate.string() +
         "\n폴더 수정 시각: " + folder_time(candidate) +
         "\n\n이 위치의 기존 자료를 사용할까요? 자료와 PIN을 이동하거나 합치지 않고 다음 "
         "실행에도 같은 위치를 사용합니다.\n\n예: 이 위치 사용 · 아니요: 다음 위치 · 취소: 앱 "
         "종료";
}

// The identifier is part of the file name, so the accepted identifiers keep separate records side
// by side in one folder.
fs::path profile_selection_path(const fs::path& profile_folder, std::string_view identifier) {
  return profile_folder / kRecordFolder / kRecordSubfolder / (std::string(identifier) + ".json");
}

Result<void> write_profile_selection(const fs::path& record_path, std::string_view identifier,
                                     const fs::path& root, platform::FileIo& io) {
  const fs::path folder = record_path.parent_path();
  // The parent of a bare file name is empty, and the parent of a root is the root itself; neither
  // gives a folder to write into.
  if (folder.empty() || folder == record_path) {
    return profile_error(HQ_PROFILE_SELECTION_INVALID, "record without folder");
  }
  if (auto walked = reject_linked_ancestors(folder); !walked) return walked;
  // The profile's records name the headquarters' stores: owner-only.
  if (auto made = platform::create_private_folders(folder); !made) {
    return profile_error(HQ_PROFILE_SELECTION_UNWRITABLE,
                         made.error().detail.empty() ? made.error().code : made.error().detail);
  }
  // The first walk skipped the entries that did not exist yet, so the folders are walked again now
  // that they have been created.
  if (auto walked = reject_linked_ancestors(folder); !walked) return walked;

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The time goes into the temporary name, and a clock before 1970 would give it a negative
  // number.
  if (since_epoch.count() < 0) return profile_error(HQ_PROFILE_SELECTION_UNWRITABLE, "clock");
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch);

  const std::string root_text = root.string();
  // A file system may allow names that are not valid UTF-8, which JSON text cannot carry; stored
  // in changed form, the root would no longer lead to the folder.
  if (!common::is_valid_utf8(root_text)) {
    return profile_error(HQ_PROFILE_SELECTION_INVALID, "root is not Unicode text");
  }
  common::OrderedJson selection;
  selection["schema"] = kProfileSelectionSchema;
  selection["identifier"] = identifier;
  selection["root"] = root_text;
  auto bytes = common::write_compact(selection);
  if (!bytes) return profile_error(HQ_PROFILE_SELECTION_INVALID, bytes.error().detail);

  // Lies in the record's own folder, so that the later move is a rename within one folder. Process
  // id and time keep two starts from using the same name.
  const fs::path temporary =
      folder / ("selection-" + std::to_string(platform::current_process_id()) + "-" +
                std::to_string(nanoseconds.count()) + ".tmp");
  auto committed = commit_selection_file(temporary, *bytes, record_path, io);
  // The removal may fail without notice, because the caller needs the error of the commit itself.
  if (!committed) {
    (void)io.remove(temporary);
  }
  return committed;
}

// Keeps a strict order: create, write, flush, close, move. The record's name appears only with the
// last step, so a failure before it leaves no half-written record behind, and the error's detail
// begins with the step that failed.
Result<void> commit_selection_file(const fs::path& temporary, std::string_view bytes,
                                   const fs::path& target, platform::FileIo& io) {
  auto unwritable = [](std::string step, const Error& error) {
    return profile_error(HQ_PROFILE_SELECTION_UNWRITABLE, std::move(step) + ": " + error.detail);
  };
  // Fails if the name already exists, so no other file is overwritten; mode 0600 lets only the
  // owner read and write.
  auto fd = io.create_new(temporary, 0600);
  if (!fd) return unwritable("create", fd.error());
  if (auto written = io.write_all(fd->get(), bytes); !written) {
    return unwritable("write", written.error());
  }
  // Without the flush a power loss after the move could leave the record's name on a file whose
  // content never reached the disk.
  if (auto flushed = io.flush(fd->get()); !flushed) return unwritable("flush", flushed.error());
  if (auto closed = io.close(std::move(*fd)); !closed) return unwritable("close", closed.error());
  // The move never replaces a record another start wrote meanwhile.
  if (auto moved = io.rename_no_replace(temporary, target); !moved) {
    return unwritable("move", moved.error());
  }
  return {};
}

}  // namespace qv::shell
