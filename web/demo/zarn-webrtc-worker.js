// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs as an RTCRtpScriptTransform on a WebRTC video receiver: every
// encoded frame (an H.264 access unit, Annex B) is searched for our SEI
// message, and its document is posted with the frame's RTP timestamp to the
// port given in the transform's options. Frames pass on unchanged.
import { findDocument } from '../src/zarn-sei.js';

/** @param {{ transformer: { readable: ReadableStream, writable: WritableStream, options: { port: MessagePort } } }} event */
function transform(event) {
  const { readable, writable, options } = event.transformer;
  const port = options.port;
  const counts = { frames: 0, documents: 0, damaged: 0 };
  readable
    .pipeThrough(new TransformStream({
      transform(frame, controller) {
        counts.frames++;
        const found = findDocument(new Uint8Array(frame.data), { codec: 'h264' });
        if (found.found === 'ours') {
          counts.documents++;
          port.postMessage({ document: found.document, rtpTimestamp: frame.getMetadata().rtpTimestamp, counts });
        } else {
          if (found.found === 'damaged') counts.damaged++;
          port.postMessage({ counts });
        }
        controller.enqueue(frame);
      },
    }))
    .pipeTo(writable);
}

// @ts-ignore: the worker's global
self.onrtctransform = transform;
