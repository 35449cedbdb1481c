/*
 * Connects the web client's calls to the shell functions that do the work on windows, host exit,
 * suite activity and add-ons. A handler unpacks its arguments from the Call, hands them with the
 * app (and often the calling window) to one body function, and passes the outcome to answer, which
 * makes it a CommandResult. Argument errors skip answer and are returned just as the Call gave
 * them. Nothing is stored here between calls.
 */
#include "shell/shell_commands.h"

#include "framework/app.h"
#include "shell/desktop_addons.h"
#include "shell/desktop_suite_windows.h"
#include "shell/desktop_work_windows.h"

namespace qv::shell::commands {
namespace {

using framework::Call;
using framework::CommandResult;
using nlohmann::json;

// The body's value, or its error object (every shell error carries one; a
// bare code is answered in the suite's shape).
CommandResult answer(Result<json> outcome) {
  if (outcome) return std::move(*outcome);
  return std::unexpected(
      to_payload(outcome.error(), [](const Error& e) { return suite_error_payload(e.code); }));
}

// A body with nothing to return answers JSON null on success. Its error is rewrapped as a
// Result<json> so that both overloads build error objects in one place.
CommandResult answer(Result<> outcome) {
  if (outcome) return json(nullptr);
  return answer(Result<json>(std::unexpected(outcome.error())));
}

}  // namespace

CommandResult desktop_work_window_context(Call& call) {
  return answer(work_window_context(call.app(), call.window()));
}

CommandResult desktop_work_window_exit_reply(Call& call) {
  auto request_id = call.text("requestId");
  if (!request_id) return std::unexpected(request_id.error());
  auto dirty = call.boolean("dirty");
  if (!dirty) return std::unexpected(dirty.error());
  auto recording = call.boolean("recording");
  if (!recording) return std::unexpected(recording.error());
  // Two layers: the outer result fails on an argument error, while the inner value, which may be
  // absent, goes to the body as it is.
  auto version = call.optional_u64("clinicDatabaseVersion");
  if (!version) return std::unexpected(version.error());
  auto drafts = call.optional_boolean("draftsPreserved");
  if (!drafts) return std::unexpected(drafts.error());
  return answer(record_work_exit_reply(
      call.app(), call.window(),
      WorkExitReply{std::move(*request_id), *dirty, *recording, *version, *drafts}));
}

CommandResult desktop_host_exit_request(Call& call) {
  return answer(handle_host_exit_request(call.app(), call.window()));
}

CommandResult desktop_suite_activity(Call& call) {
  auto idle = call.optional_number("idleLockMinutes");
  if (!idle) return std::unexpected(idle.error());
  auto hours = call.optional_number("centralSessionHours");
  if (!hours) return std::unexpected(hours.error());
  return answer(report_suite_activity(call.app(), *idle, *hours));
}

CommandResult desktop_addon_status(Call& call) {
  auto app_id = call.optional_text("appId");
  if (!app_id) return std::unexpected(app_id.error());
  return answer(query_addon_status(call.app(), *app_id));
}

CommandResult desktop_work_window_open(Call& call) {
  auto page = call.text("page");
  if (!page) return std::unexpected(page.error());
  auto customer = call.optional_text("customerId");
  if (!customer) return std::unexpected(customer.error());
  auto visit = call.optional_text("visitId");
  if (!visit) return std::unexpected(visit.error());
  return answer(open_work_window(call.app(), call.window(), *page, *customer, *visit));
}

CommandResult desktop_host_exit_respond(Call& call) {
  // Checked before the arguments, so a missing runtime is the error the client sees even when the
  // arguments are wrong too. The state itself is not used further here.
  if (auto runtime = call.state<DesktopHostExitRuntime>(); !runtime) {
    return std::unexpected(runtime.error());
  }
  auto request_id = call.text("requestId");
  if (!request_id) return std::unexpected(request_id.error());
  auto confirmed = call.boolean("confirmed");
  if (!confirmed) return std::unexpected(confirmed.error());
  return answer(respond_host_exit(call.app(), call.window(), *request_id, *confirmed));
}

}  // namespace qv::shell::commands
