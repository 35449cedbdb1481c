/** Playback of one recorded segment on this PC: chunks read in order and played by the page. */
import { pcmSamples, readSegment, type VoiceSegment } from '../../data/voiceRecords';
import { voiceReadChunk } from '../../native/commands/devices';

export interface PlayerHandle {
  stopped: boolean;
}

const pause = () => new Promise((resolve) => setTimeout(resolve, 100));

/**
 * Schedules the chunks back to back from 60 ms after the start (never less than 20 ms
 * ahead of the audio clock), holds reading while more than 10 s are scheduled, and
 * closes the audio context once the scheduled audio has played or playback stopped.
 */
export async function playSegment(segment: VoiceSegment, handle: PlayerHandle): Promise<void> {
  const context = new AudioContext({ sampleRate: segment.sampleRate });
  let at = context.currentTime + 0.06;
  try {
    for await (const chunk of readSegment(segment, (id, index) => voiceReadChunk(id, index))) {
      if (handle.stopped) return;
      const samples = pcmSamples(chunk.bytes);
      const buffer = context.createBuffer(1, samples.length, segment.sampleRate);
      buffer.copyToChannel(samples, 0);
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(context.destination);
      at = Math.max(at, context.currentTime + 0.02);
      source.start(at);
      at += buffer.duration;
      while (at - context.currentTime > 10 && !handle.stopped) await pause();
    }
    while (context.currentTime < at && !handle.stopped) await pause();
  } finally {
    await context.close().catch(() => undefined);
  }
}
