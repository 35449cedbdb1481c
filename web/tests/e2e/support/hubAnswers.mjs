// Answers the stand-in hub is scripted with (its `answers` scenario) by more than one browser test.

/** The hub's answer to an edit-session request: the lease `lease` is in `state` ('held' by another device, or 'owned'). */
export function editSessionAnswer(state, { leaseId, generation, resourceKey, holder }) {
  return {
    result: {
      ok: true,
      state,
      lease: { leaseId, generation, resourceKey, holder, handoffRequestedBy: null, expired: false, released: false },
      head: null,
      syntheticDataOnly: true,
      realCustomerDataAllowed: false,
    },
  };
}

/** A recorded segment as the hub lists it: mono 16 kHz audio from the recording's start, not yet transcribed; `fields` gives the rest. */
export function voiceSegment(fields) {
  return {
    startSample: 0,
    sampleRate: 16_000,
    channels: 1,
    codec: 'pcm_s16le',
    startedAt: '2026-09-24T01:00:00Z',
    processingState: 'engine_required',
    rawTranscript: null,
    summaryDraft: null,
    ...fields,
  };
}
