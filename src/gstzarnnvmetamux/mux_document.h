/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The builders of the metadata document.
#ifndef ZARN_MUX_DOCUMENT_H
#define ZARN_MUX_DOCUMENT_H

#include <cstdint>
#include <string>

#include <gst/gst.h>

#include "mux_writer.h"
#include "zarnmodel.h"

typedef struct _GstzarnNvMetaMux GstzarnNvMetaMux;

GST_DEBUG_CATEGORY_EXTERN(gst_zarn_nv_meta_mux_debug);

namespace zarn {
namespace mux {

// Creates the debug category when the writers run before the plug-in was
// initialised (a caller of the exported functions).
void ensure_debug_category();

// The buffer's metadata document, written into `text` from its DeepStream
// metadata, or, without any, the one its document meta carries; false, with
// `text` empty, when it has neither (or a document too long for the
// trailer). `element`, when there is one, names the log lines, and
// when it holds a save path the document is also appended to its log file.
bool write_document(GstBuffer *buffer, GstzarnNvMetaMux *element, Text &text);

// The document in memory of the buffer's batch: one frame per frame.
void model_from_batch(const NvDsBatchMeta &batch, model::Document *document);

// The document in memory of a buffer without a batch: one frame of the
// buffer's identity and dimensions records (`newest` the newest DeepStream
// meta that decides them), or a null frame when it has neither.
void model_from_records(GstBuffer *buffer, const NvDsMeta *newest, model::Document *document);

// The document's JSON text, appended to `out`; "pipeline_time" is taken
// against `now`.
void write_json(const model::Document &document, std::int64_t now, Text &out);

} // namespace mux
} // namespace zarn

#endif
