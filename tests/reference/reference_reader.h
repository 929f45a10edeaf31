/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The demux's first document reader (nlohmann's DOM), kept for the tests as
// the reference for the element's one-pass reader.
#ifndef ZARN_TESTS_REFERENCE_READER_H
#define ZARN_TESTS_REFERENCE_READER_H

#include <cstddef>

#include <gst/gst.h>

namespace zarn_reference {

// Calls visit(i) for the index of each byte of JSON text that is outside
// every string (quotes included in neither); visit may move i on, and
// stops the scan by returning false.
template <typename Visit> void scan_outside_strings(const char *text, std::size_t length,
                                                    Visit visit) {
  bool in_string = false;
  for (std::size_t i = 0; i < length; i++) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        i++;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (!visit(i)) {
      return;
    }
  }
}

// Restores the document's records and batch onto the buffer exactly as the
// demux did before its one-pass reader. False when the text was refused
// (not JSON, a NUL byte, nested deeper than 64 levels).
bool deserialize(const unsigned char *document, unsigned int length, GstBuffer *buffer);

} // namespace zarn_reference

#endif
