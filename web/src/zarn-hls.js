// SPDX-License-Identifier: LGPL-2.1-or-later
// Documents from an hls.js player: hls.js reports every SEI
// user_data_unregistered message of the stream it plays, with its UUID and
// the presentation time of its access unit (Hls.Events.FRAG_PARSING_USERDATA);
// the project's are kept. hls.js leaves out messages of 16 bytes or less,
// so an empty document never arrives.
import { UUID } from './zarn-sei.js';

/** Our UUID as hls.js writes UUIDs. */
export const UUID_TEXT = [...UUID]
  .map((b, i) => ([4, 6, 8, 10].includes(i) ? '-' : '') + b.toString(16).padStart(2, '0'))
  .join('');

/**
 * Calls onDocument(bytes, pts) for each document of ours in what the player
 * parses, pts in seconds of the media element's timeline.
 * @param {{ on: Function, off: Function }} hls an Hls instance
 * @param {{ Events: { FRAG_PARSING_USERDATA: string } }} Hls the Hls class
 * @param {(document: Uint8Array, pts: number) => void} onDocument
 * @returns {() => void} stops listening
 */
export function onDocuments(hls, Hls, onDocument) {
  /** @param {string} _event @param {{ samples: { uuid?: string, pts: number, userDataBytes?: Uint8Array }[] }} data */
  const listener = (_event, data) => {
    for (const sample of data.samples ?? [])
      if (sample.uuid === UUID_TEXT && sample.userDataBytes) onDocument(sample.userDataBytes, sample.pts);
  };
  hls.on(Hls.Events.FRAG_PARSING_USERDATA, listener);
  return () => hls.off(Hls.Events.FRAG_PARSING_USERDATA, listener);
}
