// The commands that only the tablet build carries out: pairing and app
// update, native voice capture and playback, and the device-side queues of
// benefits, sync operations and appointments. Each applies its argument kinds
// and input rules; the frame (`android_only_command`) then rejects with
// PLATFORM_NOT_SUPPORTED and the command's message. None reaches the hub or
// touches any state.
#pragma once

#include "hub_bridge/paired_hub.h"
#include "hub_commands/hub_command_frame.h"

namespace qv::hub_commands {

inline constexpr std::string_view kPairedHubTransportMessage =
    "paired hub transport is only available on Android builds";
inline constexpr std::string_view kSelfUpdateMessage =
    "Android self update is only available on Android builds";
inline constexpr std::string_view kAndroidAppOnlyMessage = "Android 앱에서만 확인할 수 있습니다.";
inline constexpr std::string_view kMicrophoneMessage =
    "Microphone capture is only available on Android builds";
inline constexpr std::string_view kNoRecordingMessage = "No Android recording is active";
inline constexpr std::string_view kVoicePlayMessage =
    "Use bounded voice_read_chunk playback on Windows";
inline constexpr std::string_view kNativePlaybackMessage = "Native playback is Android-only";

inline constexpr std::string_view kUnknownBenefitQueueActionMessage =
    "Unknown benefit queue action";
inline constexpr std::string_view kUnknownWidgetActionMessage = "Unknown widget action";
using hub_wire::INVALID_APPOINTMENT_REQUEST;

// Pairing and app update.
RulesResult hub_pair(const framework::Call& call);
RulesResult hub_unpair(const framework::Call& call);
RulesResult hub_pair_nearby(const framework::Call& call);
RulesResult hub_refresh_profile_from_qr(const framework::Call& call);
RulesResult hub_open_permission_settings(const framework::Call& call);
RulesResult hub_open_update_settings(const framework::Call& call);
RulesResult hub_check_app_update(const framework::Call& call);
RulesResult hub_download_app_update(const framework::Call& call);  // also hub_install_app_update
RulesResult hub_observe_selected_app_update_result(const framework::Call& call);
RulesResult android_update_runtime_info(const framework::Call& call);

// Voice capture and playback: `input` is taken and not read.
RulesResult voice_native_audio(const framework::Call& call);

// Device-side queues.
RulesResult hub_benefit_enqueue(const framework::Call& call);
RulesResult hub_benefit_queue(const framework::Call& call);
RulesResult sync_enqueue(const framework::Call& call);
RulesResult sync_queue_acknowledge(const framework::Call& call);
RulesResult sync_queue_retry(const framework::Call& call);
RulesResult sync_queue_state(const framework::Call& call);  // status and results
RulesResult hub_appointment_widget(const framework::Call& call);
RulesResult hub_appointment_queue(const framework::Call& call);
RulesResult hub_appointment_enqueue(const framework::Call& call);

}  // namespace qv::hub_commands
