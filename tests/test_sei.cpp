// SPDX-License-Identifier: LGPL-2.1-or-later
// The SEI carrier: its bytes for both codecs and both framings, damaged
// messages, and the elements with carrier=sei.

#include <gtest/gtest.h>

#include <gst/check/gstharness.h>
#include <gst/video/video.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "gstzarnnvmetademux.h"
#include "gstzarnnvmetamux.h"
#include "plugin_env.h"
#include "zarncarrier.h"

using zarn::carrier::Found;
using zarn::carrier::Location;
using zarn::carrier::sei::Codec;
using zarn::carrier::sei::Stream;
using zarn_test::bytes_of;
using zarn_test::new_dims;
using zarn_test::new_id;
using Bytes = std::vector<guint8>;

namespace {

// Hands both plugins' register functions to the fixtures' macro, so that the harnesses below can
// make zarnnvmetamux and zarnnvmetademux by name.
ZARN_TEST_REGISTER_PLUGINS(gst_plugin_zarnnvmetamux_register,
                           gst_plugin_zarnnvmetademux_register);

// NAL units of one access unit, without start codes or lengths.
struct AccessUnit {
  // before holds the NAL units the SEI is placed after; slices holds those it must come ahead of.
  std::vector<Bytes> before; // ahead of the first slice
  std::vector<Bytes> slices;
};

// AUD, SPS, PPS, an SEI of someone else's, then two slices (one with an
// emulation prevention byte of its own).
const AccessUnit kH264 = {
    {{0x09, 0x10},
     {0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0xa0, 0x47, 0xfe, 0xc8},
     {0x68, 0xce, 0x3c, 0x80},
     {0x06, 0x05, 0x03, 0x01, 0x02, 0x03, 0x80}},
    {{0x65, 0x88, 0x84, 0x00, 0x00, 0x03, 0x00, 0x21, 0xff}, {0x41, 0x9a, 0x02, 0x7f}}};
// VPS, SPS, PPS, then a slice.
const AccessUnit kH265 = {{{0x40, 0x01, 0x0c, 0x01, 0xff, 0xff},
                           {0x42, 0x01, 0x01, 0x01, 0x60, 0x00},
                           {0x44, 0x01, 0xc1, 0x73}},
                          {{0x26, 0x01, 0xaf, 0x00, 0x00, 0x03, 0x01, 0x9c}}};

// length_size 0 gives a four-byte start code; otherwise the NAL size is written big-endian in
// length_size bytes. Example: a 9-byte unit with 2-byte lengths gets 00 09. Sizes too big for the
// field keep only their low bytes.
Bytes framed(const Bytes &nal, unsigned length_size) {
  Bytes out;
  if (length_size == 0) {
    out = {0, 0, 0, 1};
  } else {
    for (unsigned i = 0; i < length_size; ++i)
      out.push_back(static_cast<guint8>(nal.size() >> (8 * (length_size - 1 - i))));
  }
  out.insert(out.end(), nal.begin(), nal.end());
  return out;
}

// Frames each NAL unit in order and concatenates the results: one access unit in that framing.
Bytes join(const std::vector<Bytes> &nals, unsigned length_size) {
  Bytes out;
  for (const Bytes &nal : nals) {
    const Bytes f = framed(nal, length_size);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// The SEI NAL unit for `document`, written out as the standards say, one
// byte at a time.
Bytes sei_nal(Codec codec, const std::string &document) {
  // Payload type 5, user_data_unregistered. The payload size covers the 16-byte UUID plus the
  // document and is coded as one 0xFF per full 255, then the rest: 254 gives FE, 255 gives FF 00,
  // 3016 gives eleven FFs and 211.
  Bytes rbsp = {5};
  std::size_t size = 16 + document.size();
  for (; size >= 255; size -= 255)
    rbsp.push_back(0xff);
  rbsp.push_back(static_cast<guint8>(size));
  rbsp.insert(rbsp.end(), zarn::carrier::sei::kUuid, zarn::carrier::sei::kUuid + 16);
  rbsp.insert(rbsp.end(), document.begin(), document.end());
  // The rbsp stop bit, with the rest of the byte zero.
  rbsp.push_back(0x80);
  // The NAL header: one byte for an H.264 SEI (type 6); two for an H.265 prefix SEI (type 39,
  // layer 0, TemporalId plus one 1).
  Bytes nal = codec == Codec::kH264 ? Bytes{0x06} : Bytes{0x4e, 0x01};
  // Emulation prevention over the rbsp only: after two zero bytes, any byte 0 to 3 gets a 03 ahead
  // of it and the count restarts, so 00 00 01 becomes 00 00 03 01.
  int zeros = 0;
  for (guint8 b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      nal.push_back(3);
      zeros = 0;
    }
    nal.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return nal;
}

// Empty bytes give a buffer with no memory. Otherwise the bytes are copied with g_memdup, and the
// buffer owns the copy.
GstBuffer *wrap(const Bytes &bytes) {
  if (bytes.empty())
    return gst_buffer_new();
  return gst_buffer_new_wrapped(g_memdup(bytes.data(), static_cast<guint>(bytes.size())),
                                bytes.size());
}

// One codec and framing: a length_size of 0 means start codes, and any other value is the width of
// the NAL length field.
struct Form {
  const char *name;
  Codec codec;
  unsigned length_size;
};

// Tests pick entries by index: 1 and 4 have 4-byte lengths, 2 has 2-byte lengths, and 0 and 3 use
// start codes.
const Form kForms[] = {
    {"h264 byte-stream", Codec::kH264, 0}, {"h264 avc", Codec::kH264, 4},
    {"h264 avc, 2-byte lengths", Codec::kH264, 2}, {"h265 byte-stream", Codec::kH265, 0},
    {"h265 hvc1", Codec::kH265, 4},
};

// access_units is true because every buffer these tests build is one whole access unit.
Stream stream_of(const Form &form) {
  Stream s;
  s.codec = form.codec;
  s.length_size = form.length_size;
  s.access_units = true;
  return s;
}

// The fixed NAL units for the form's codec.
const AccessUnit &unit_of(const Form &form) {
  return form.codec == Codec::kH264 ? kH264 : kH265;
}

// The access unit without our SEI: remove must give these bytes back, and a demux must pass them
// on.
Bytes plain_unit(const Form &form) {
  const AccessUnit &au = unit_of(form);
  Bytes out = join(au.before, form.length_size);
  const Bytes slices = join(au.slices, form.length_size);
  out.insert(out.end(), slices.begin(), slices.end());
  return out;
}

// The access unit with the SEI NAL unit before its first slice.
Bytes carrying_unit(const Form &form, const std::string &document) {
  // What attach must produce: the SEI after the last non-slice NAL unit, framed like the others.
  const AccessUnit &au = unit_of(form);
  std::vector<Bytes> nals = au.before;
  nals.push_back(sei_nal(form.codec, document));
  nals.insert(nals.end(), au.slices.begin(), au.slices.end());
  return join(nals, form.length_size);
}

// Empty unless locate says kOurs. where.length sizes the string, and read fills it from the
// buffer, so what comes back is exactly the bytes the carrier located.
std::string read_document(GstBuffer *buffer, const Stream &stream, Found *found) {
  Location where;
  // Reset, since locate only sets a reason for some outcomes.
  const char *why = "";
  *found = zarn::carrier::sei::locate(buffer, stream, &where, &why);
  if (*found != Found::kOurs)
    return "";
  std::string document(where.length, '\0');
  EXPECT_TRUE(zarn::carrier::sei::read(buffer, where, &document[0]));
  return document;
}

TEST(SeiCarrier, BytesForEachCodecAndFraming) {
  // The 3000-byte document takes eleven 0xFF bytes in its size. The zero-heavy last one makes the
  // writer insert emulation prevention bytes inside the document itself.
  const std::string documents[] = {
      "{\"frames\":[null]}",
      std::string(255 - 16 - 1, 'a'), // payload sizes 254, 255, 256: the 0xFF coding
      std::string(255 - 16, 'b'),
      std::string(255 - 16 + 1, 'c'),
      std::string(3000, 'd'),
      // Bytes a document never holds, but a carrier must not trip over.
      std::string("\0\0\0\0\x01\0\0\x02\0\0\x03\0", 12),
  };
  for (const Form &form : kForms) {
    for (const std::string &document : documents) {
      SCOPED_TRACE(std::string(form.name) + ", document of " +
                   std::to_string(document.size()) + " bytes");
      const Stream stream = stream_of(form);
      GstBuffer *in = wrap(plain_unit(form));
      // The PTS and the flag let the test check that the copy flags passed to attach carry them
      // over to the new buffer.
      GST_BUFFER_PTS(in) = 42;
      GST_BUFFER_FLAG_SET(in, GST_BUFFER_FLAG_DELTA_UNIT);
      // attach builds a new buffer and leaves in as it was: the test still peeks in's memory below
      // and unrefs both.
      GstBuffer *out = zarn::carrier::sei::attach(
          in, stream, document.data(), document.size(),
          static_cast<GstBufferCopyFlags>(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS));
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(bytes_of(out), carrying_unit(form, document));
      EXPECT_EQ(GST_BUFFER_PTS(out), 42u);
      EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(out, GST_BUFFER_FLAG_DELTA_UNIT));
      // The access unit's memory on either side of the new NAL unit is
      // shared, not copied.
      ASSERT_EQ(gst_buffer_n_memory(out), 3u);
      GstMemory *original = gst_buffer_peek_memory(in, 0);
      for (guint i : {0u, 2u}) {
        GstMemory *m = gst_buffer_peek_memory(out, i);
        // Either in's own memory or a sub-memory of it, which GStreamer marks through parent.
        EXPECT_TRUE(m == original || m->parent == original) << "block " << i;
      }

      Found found;
      EXPECT_EQ(read_document(out, stream, &found), document);
      EXPECT_EQ(found, Found::kOurs);
      Location where;
      const char *why = "";
      ASSERT_EQ(zarn::carrier::sei::locate(out, stream, &where, &why), Found::kOurs);
      // remove changes the buffer, so it must be writable.
      out = gst_buffer_make_writable(out);
      // Takes out the NAL unit that locate found; the bytes left must be the plain unit again.
      zarn::carrier::sei::remove(out, where);
      EXPECT_EQ(bytes_of(out), plain_unit(form));
      gst_buffer_unref(out);
      gst_buffer_unref(in);
    }
  }
}

// With no slice to go ahead of, the SEI goes after the last NAL unit.
TEST(SeiCarrier, AnAccessUnitWithoutASliceGetsItAtTheEnd) {
  for (const Form &form : kForms) {
    SCOPED_TRACE(form.name);
    const AccessUnit &au = unit_of(form);
    GstBuffer *in = wrap(join(au.before, form.length_size));
    GstBuffer *out =
        zarn::carrier::sei::attach(in, stream_of(form), "{}", 2, GST_BUFFER_COPY_NONE);
    ASSERT_NE(out, nullptr);
    std::vector<Bytes> nals = au.before;
    nals.push_back(sei_nal(form.codec, "{}"));
    EXPECT_EQ(bytes_of(out), join(nals, form.length_size));
    gst_buffer_unref(out);
    gst_buffer_unref(in);
  }
}

TEST(SeiCarrier, ANalUnitTooLongForItsLengthIsNotWritten) {
  // A 2-byte length holds at most 65535, and 70000 bytes of document cannot fit, so attach returns
  // null and writes nothing.
  Stream stream = stream_of(kForms[2]); // 2-byte lengths
  GstBuffer *in = wrap(plain_unit(kForms[2]));
  const std::string big(70000, 'x');
  EXPECT_EQ(zarn::carrier::sei::attach(in, stream, big.data(), big.size(), GST_BUFFER_COPY_NONE),
            nullptr);
  gst_buffer_unref(in);
}

// Damage done to the carrying access unit, and what a reader must make of
// it: another message or none is no document; ours, broken, is damaged.
struct Damage {
  // Shown in the trace.
  const char *name;
  // Which codec and framing the damaged unit uses.
  Form form;
  // Gets the carrying unit, the offset of the SEI's start code or length, and the SEI NAL unit's
  // size without that framing.
  void (*apply)(Bytes &au, std::size_t sei_at, std::size_t sei_size);
  // What locate must answer for the damaged bytes.
  Found expect;
};

// Short enough that the payload size fits in one byte. In H.264 this puts the payload type at +5
// from the framing, its size at +6 and the UUID from +7; an H.265 header is one byte longer.
const std::string kDoc = "{\"frames\":[{\"id\":1}]}";

// The offsets follow kDoc's layout: at + 4 skips the start code or the 4-byte length. at + 3 is
// that length's low byte. The H.265 entry's document starts after 2 header bytes, the type, the
// size and the UUID.
const Damage kDamages[] = {
    {"another UUID", kForms[0],
     [](Bytes &au, std::size_t at, std::size_t) { au[at + 4 + 3] ^= 0x40; }, Found::kNone},
    {"another payload type", kForms[1],
     [](Bytes &au, std::size_t at, std::size_t) { au[at + 4 + 1] = 4; }, Found::kNone},
    {"NAL length cut inside the document", kForms[1],
     [](Bytes &au, std::size_t at, std::size_t) { au[at + 3] -= 8; }, Found::kDamaged},
    {"a start code inside the document", kForms[0],
     [](Bytes &au, std::size_t at, std::size_t) {
       // Three bytes in, the document gets 00 00 01: with start codes, this splits the NAL unit
       // there.
       const std::size_t doc = at + 4 + 3 + 16;
       au[doc + 2] = 0;
       au[doc + 3] = 0;
       au[doc + 4] = 1;
     },
     Found::kDamaged},
    {"00 00 02 inside the document", kForms[4],
     [](Bytes &au, std::size_t at, std::size_t) {
       // 00 00 02 is a sequence that may not appear inside a NAL unit at all.
       const std::size_t doc = at + 4 + 2 + 2 + 16;
       au[doc + 2] = 0;
       au[doc + 3] = 0;
       au[doc + 4] = 2;
     },
     Found::kDamaged},
    {"no trailing bits", kForms[3],
     [](Bytes &au, std::size_t at, std::size_t size) { au[at + 4 + size - 1] = 0x81; },
     Found::kDamaged},
    {"a payload size smaller than the UUID", kForms[0],
     [](Bytes &au, std::size_t at, std::size_t) { au[at + 4 + 2] = 10; }, Found::kDamaged},
    {"a payload size past the NAL unit", kForms[1],
     [](Bytes &au, std::size_t at, std::size_t) { au[at + 4 + 2] += 40; }, Found::kDamaged},
    {"a second message after ours", kForms[1],
     [](Bytes &au, std::size_t at, std::size_t size) {
       // The 4-byte length is raised by the two bytes inserted just before the stop bit, so a
       // second message header follows ours inside the same NAL unit.
       au[at + 3] += 2;
       au.insert(au.begin() + static_cast<long>(at + 4 + size - 1), {0x80, 0x05});
     },
     Found::kDamaged},
};

TEST(SeiCarrier, DamagedMessages) {
  for (const Damage &d : kDamages) {
    SCOPED_TRACE(d.name);
    const AccessUnit &au = unit_of(d.form);
    Bytes bytes = carrying_unit(d.form, kDoc);
    // The framed NAL units before the SEI: the offset at which the SEI's framing starts.
    const std::size_t at = join(au.before, d.form.length_size).size();
    const std::size_t size = sei_nal(d.form.codec, kDoc).size();
    d.apply(bytes, at, size);
    GstBuffer *buffer = wrap(bytes);
    Location where;
    const char *why = nullptr;
    EXPECT_EQ(zarn::carrier::sei::locate(buffer, stream_of(d.form), &where, &why), d.expect);
    if (d.expect == Found::kDamaged) {
      // A damaged message must come with a reason.
      EXPECT_NE(why, nullptr);
    }

    // The demux passes it on as it came, with no metadata.
    GstHarness *h = gst_harness_new("zarnnvmetademux");
    // Caps that give the demux the damaged unit's framing, so it reads it the way locate did.
    gst_harness_set_src_caps_str(h, d.form.codec == Codec::kH264
                                        ? (d.form.length_size ? "video/x-h264,stream-format=avc"
                                                              : "video/x-h264")
                                        : (d.form.length_size ? "video/x-h265,stream-format=hvc1"
                                                              : "video/x-h265"));
    // Damaged or foreign, the unit must come out byte for byte and without records.
    GstBuffer *out = gst_harness_push_and_pull(h, buffer);
    EXPECT_EQ(bytes_of(out), bytes);
    EXPECT_EQ(gst_buffer_get_nvds_meta(out), nullptr);
    gst_buffer_unref(out);
    gst_harness_teardown(h);
  }
}

// Every prefix of a carrying access unit: nothing read out of bounds (the
// sanitizer build checks), never a document that is not all there.
TEST(SeiCarrier, TruncatedAccessUnits) {
  for (const Form &form : kForms) {
    SCOPED_TRACE(form.name);
    const Bytes bytes = carrying_unit(form, kDoc);
    // Every strict prefix, from empty to one byte short. Whenever a prefix is reported as ours,
    // the document read out must be the whole of kDoc.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      GstBuffer *buffer = wrap(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)));
      Found found;
      const std::string document = read_document(buffer, stream_of(form), &found);
      if (found == Found::kOurs) {
        EXPECT_EQ(document, kDoc) << n << " bytes";
      }
      gst_buffer_unref(buffer);
    }
  }
}

// Without alignment=au, access_units is false; avc and hvc1 without other information give 4-byte
// lengths. The avc3 case's codec_data gives 2. A refused caps is expected to leave kNone, 0 and
// false behind.
TEST(SeiCarrier, StreamFromCaps) {
  struct Case {
    const char *caps;
    bool ok;
    Codec codec;
    unsigned length_size;
    bool access_units;
  };
  const Case cases[] = {
      {"video/x-h264,stream-format=byte-stream,alignment=au", true, Codec::kH264, 0, true},
      {"video/x-h264", true, Codec::kH264, 0, false},
      {"video/x-h264,stream-format=avc,alignment=au,codec_data=(buffer)0142c01effe1", true,
       Codec::kH264, 4, true},
      {"video/x-h264,stream-format=avc3,alignment=au,codec_data=(buffer)0142c01efd", true,
       Codec::kH264, 2, true},
      {"video/x-h264,stream-format=avc,alignment=nal", true, Codec::kH264, 4, false},
      {"video/x-h265,stream-format=hvc1,alignment=au,codec_data=(buffer)"
       "01016000000000000000000000f000fcfdf8f800000f",
       true, Codec::kH265, 4, true},
      {"video/x-h265,stream-format=hev1,alignment=au", true, Codec::kH265, 4, true},
      {"video/x-h264,stream-format=hvc1", false, Codec::kNone, 0, false},
      {"video/x-raw,format=I420", false, Codec::kNone, 0, false},
      {"application/x-rtp", false, Codec::kNone, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.caps);
    GstCaps *caps = gst_caps_from_string(c.caps);
    ASSERT_NE(caps, nullptr);
    Stream s;
    EXPECT_EQ(zarn::carrier::sei::stream_from_caps(caps, &s), c.ok);
    EXPECT_EQ(s.codec, c.codec);
    EXPECT_EQ(s.length_size, c.length_size);
    EXPECT_EQ(s.access_units, c.access_units);
    gst_caps_unref(caps);
  }
}

// Caps for the elements, paired with the form of the bytes pushed under them.
struct Element {
  const char *caps;
  Form form;
};

const Element kElements[] = {
    {"video/x-h264,stream-format=byte-stream,alignment=au", kForms[0]},
    {"video/x-h264,stream-format=avc,alignment=au,codec_data=(buffer)0142c01effe1", kForms[1]},
    {"video/x-h264,stream-format=avc,alignment=au,codec_data=(buffer)0142c01efd", kForms[2]},
    {"video/x-h265,stream-format=byte-stream,alignment=au", kForms[3]},
    {"video/x-h265,stream-format=hvc1,alignment=au", kForms[4]},
};

// The plain unit with an identity record and a dims record attached, so that a mux has something
// to write; expect_records checks the received value 900 and the end width 640.
GstBuffer *unit_with_records(const Form &form, int64_t id) {
  GstBuffer *in = wrap(plain_unit(form));
  gst_buffer_add_nvds_id_meta(in, new_id(id, 900, 11, 12));
  gst_buffer_add_dims_meta(in, new_dims(960, 540, 640, 360));
  return in;
}

// The restored identity and dimensions records, in attach order.
void expect_records(GstBuffer *buffer, int64_t id) {
  // Exactly two records, identity first, as unit_with_records attached them.
  const std::vector<NvDsMeta *> metas = zarn_test::nvds_metas_in_attach_order(buffer);
  ASSERT_EQ(metas.size(), 2u);
  ASSERT_EQ(metas[0]->meta_type, NVDS_META_ID_TYPE);
  const auto *restored = static_cast<const NvDsMetaId *>(metas[0]->meta_data);
  EXPECT_EQ(restored->id, id);
  EXPECT_EQ(restored->received, 900);
  ASSERT_EQ(metas[1]->meta_type, NV_DIMS_TYPE);
  EXPECT_EQ(static_cast<const NvDims *>(metas[1]->meta_data)->end_width, 640);
}

// One harness does both pushes. The second has no records: the mux still writes an empty document,
// and the demux takes it out and attaches nothing.
TEST(SeiElements, MuxThenDemuxGivesTheAccessUnitAndRecordsBack) {
  for (const Element &e : kElements) {
    SCOPED_TRACE(e.caps);
    GstHarness *h = gst_harness_new_parse("zarnnvmetamux carrier=sei ! zarnnvmetademux");
    gst_harness_set_src_caps_str(h, e.caps);
    GstBuffer *out = gst_harness_push_and_pull(h, unit_with_records(e.form, 5));
    EXPECT_EQ(bytes_of(out), plain_unit(e.form));
    expect_records(out, 5);
    gst_buffer_unref(out);

    // Without metadata: an empty document, taken out again.
    out = gst_harness_push_and_pull(h, wrap(plain_unit(e.form)));
    EXPECT_EQ(bytes_of(out), plain_unit(e.form));
    EXPECT_EQ(gst_buffer_get_nvds_meta(out), nullptr);
    gst_buffer_unref(out);
    gst_harness_teardown(h);
  }
}

TEST(SeiElements, TheMuxWritesNoTrailer) {
  const Element &e = kElements[0];
  GstHarness *h = gst_harness_new_parse("zarnnvmetamux carrier=sei");
  gst_harness_set_src_caps_str(h, e.caps);
  GstBuffer *out = gst_harness_push_and_pull(h, unit_with_records(e.form, 9));
  // The mux's output, before any demux: the SEI must still be in it.
  const Bytes bytes = bytes_of(out);
  const Bytes plain = plain_unit(e.form);
  // Everything but one NAL unit before the first slice is the input's, and
  // the access unit ends as it did.
  const std::size_t before = join(kH264.before, 0).size();
  ASSERT_GT(bytes.size(), plain.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<long>(before), bytes.begin()));
  // The access unit must end with the plain unit's slices, so nothing has been appended after
  // them.
  EXPECT_TRUE(std::equal(plain.begin() + static_cast<long>(before), plain.end(),
                         bytes.end() - static_cast<long>(plain.size() - before)));
  Found found;
  const std::string document = read_document(out, stream_of(e.form), &found);
  EXPECT_EQ(found, Found::kOurs);
  // The first 17 characters of a document that starts with the identity record.
  EXPECT_EQ(document.compare(0, 17, "{\"frames\":[{\"id\":"), 0) << document;
  gst_buffer_unref(out);
  gst_harness_teardown(h);
}

// Three hops of mux then demux, each writing and then removing an SEI.
TEST(SeiElements, ARelayKeepsTheAccessUnitAndItsBlocks) {
  const Element &e = kElements[0];
  GstHarness *h = gst_harness_new_parse(
      "zarnnvmetamux carrier=sei ! zarnnvmetademux ! zarnnvmetamux carrier=sei ! "
      "zarnnvmetademux ! zarnnvmetamux carrier=sei ! zarnnvmetademux");
  gst_harness_set_src_caps_str(h, e.caps);
  GstBuffer *out = gst_harness_push_and_pull(h, unit_with_records(e.form, 77));
  EXPECT_EQ(bytes_of(out), plain_unit(e.form));
  expect_records(out, 77);
  // Hop after hop, the blocks around the SEI do not pile up.
  EXPECT_LE(gst_buffer_n_memory(out), 2u);
  gst_buffer_unref(out);
  gst_harness_teardown(h);
}

// A caps event pushed by hand: the harness's own helper asserts that it is
// accepted.
void push_caps(GstHarness *h, const char *caps) {
  // Order matters: stream-start, then caps, then a segment, as GStreamer needs before data can
  // flow.
  gst_harness_push_event(h, gst_event_new_stream_start("sei-test"));
  gst_harness_push_event(h, gst_event_new_caps(gst_caps_from_string(caps)));
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  gst_harness_push_event(h, gst_event_new_segment(&segment));
}

// Raw video, NAL alignment, no alignment and a non-video type are all refused, with the same
// message posted.
TEST(SeiElements, TheMuxRefusesWhatItCannotCarryInAnSei) {
  for (const char *caps : {"video/x-raw,format=I420,width=16,height=16",
                           "video/x-h264,stream-format=byte-stream,alignment=nal",
                           "video/x-h264,stream-format=byte-stream", "application/x-test"}) {
    SCOPED_TRACE(caps);
    GstHarness *h = gst_harness_new_parse("zarnnvmetamux carrier=sei");
    // A bus of the test's own, so that the error the mux posts can be popped.
    GstBus *bus = gst_bus_new();
    gst_element_set_bus(h->element, bus);
    push_caps(h, caps);
    // The error is already on the bus once the caps event has been handled.
    GstMessage *error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    ASSERT_NE(error, nullptr);
    GError *gerror = NULL;
    gst_message_parse_error(error, &gerror, NULL);
    EXPECT_NE(std::string(gerror->message).find("carrier \"sei\" takes video/x-h264 or "
                                                 "video/x-h265 in access units"),
              std::string::npos)
        << gerror->message;
    g_error_free(gerror);
    gst_message_unref(error);
    // Nothing goes through, in particular no trailer.
    EXPECT_EQ(gst_harness_push(h, zarn_test::payload_buffer(16)), GST_FLOW_NOT_NEGOTIATED);
    EXPECT_EQ(gst_harness_buffers_in_queue(h), 0u);
    // Detach the bus before the harness goes down.
    gst_element_set_bus(h->element, NULL);
    gst_object_unref(bus);
    gst_harness_teardown(h);
  }
}

// Trailer is the default, and the property can be changed while the element is in READY. Nicks set
// it by name: "sei" must read back as ZARN_CARRIER_SEI.
TEST(SeiElements, TheCarrierProperty) {
  GstElement *mux = gst_element_factory_make("zarnnvmetamux", NULL);
  ASSERT_NE(mux, nullptr);
  GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(mux), "carrier");
  ASSERT_NE(pspec, nullptr);
  ASSERT_TRUE(G_IS_PARAM_SPEC_ENUM(pspec));
  EXPECT_EQ(G_PARAM_SPEC_ENUM(pspec)->default_value, ZARN_CARRIER_TRAILER);
  EXPECT_TRUE(pspec->flags & GST_PARAM_MUTABLE_READY);
  GEnumClass *values = G_PARAM_SPEC_ENUM(pspec)->enum_class;
  ASSERT_NE(g_enum_get_value_by_nick(values, "trailer"), nullptr);
  ASSERT_NE(g_enum_get_value_by_nick(values, "sei"), nullptr);
  gst_util_set_object_arg(G_OBJECT(mux), "carrier", "sei");
  gint carrier = -1;
  g_object_get(mux, "carrier", &carrier, NULL);
  EXPECT_EQ(carrier, ZARN_CARRIER_SEI);
  gst_object_unref(mux);
}

// A demux after a stage that delivers H.264 without our SEI (or with the
// trailer, from a mux with the default carrier) still reads the trailer.
TEST(SeiElements, TheDemuxStillReadsATrailerOnH264Caps) {
  // A mux with the default carrier, so the H.264 unit goes out with a trailer; the demux must
  // still restore both records from it.
  GstHarness *h = gst_harness_new_parse("zarnnvmetamux ! zarnnvmetademux");
  gst_harness_set_src_caps_str(h, kElements[0].caps);
  GstBuffer *out = gst_harness_push_and_pull(h, unit_with_records(kForms[0], 3));
  EXPECT_EQ(bytes_of(out), plain_unit(kForms[0]));
  expect_records(out, 3);
  gst_buffer_unref(out);
  gst_harness_teardown(h);
}

} // namespace

// An H.265 non-VCL NAL unit may not have a lower TemporalId than its access
// unit: ours takes the first slice's, so that a sub-layer extractor drops
// it with its picture.
TEST(SeiCarrier, H265MessageTakesTheTemporalIdOfTheFirstSlice) {
  // Both H.265 framings, with TemporalId 0, 1 and 2.
  for (const Form &form : {kForms[3], kForms[4]}) {
    for (guint8 tid_plus1 = 1; tid_plus1 <= 3; ++tid_plus1) {
      SCOPED_TRACE(std::string(form.name) + ", TemporalId " + std::to_string(tid_plus1 - 1));
      // TRAIL_R (type 1) at that TemporalId.
      const Bytes slice = {0x02, tid_plus1, 0xaf, 0x09};
      std::vector<Bytes> nals = kH265.before;
      nals.push_back(slice);
      GstBuffer *in = wrap(join(nals, form.length_size));
      GstBuffer *out =
          zarn::carrier::sei::attach(in, stream_of(form), "{}", 2, GST_BUFFER_COPY_NONE);
      ASSERT_NE(out, nullptr);
      Bytes message = sei_nal(Codec::kH265, "{}");
      // The expected SEI has the slice's TemporalId byte, where sei_nal wrote 1.
      message[1] = tid_plus1;
      std::vector<Bytes> expected = kH265.before;
      expected.push_back(message);
      expected.push_back(slice);
      EXPECT_EQ(bytes_of(out), join(expected, form.length_size));
      Found found;
      EXPECT_EQ(read_document(out, stream_of(form), &found), "{}");
      gst_buffer_unref(out);
      gst_buffer_unref(in);
    }
  }
}

// Two muxes in a row nest their messages as they nest trailers: the first
// demux takes off what the last mux wrote, the second the first's.
TEST(SeiElements, TwoMuxesNestAndTwoDemuxesTakeThemOffInTurn) {
  // The first mux writes id 5. The second mux writes the id 6 record added in between, so its SEI
  // sits next to the first one in the same access unit.
  for (const Element &e : kElements) {
    SCOPED_TRACE(e.caps);
    GstHarness *first = gst_harness_new_parse("zarnnvmetamux carrier=sei");
    GstHarness *second = gst_harness_new_parse("zarnnvmetamux carrier=sei");
    GstHarness *demuxes = gst_harness_new_parse("zarnnvmetademux ! zarnnvmetademux");
    for (GstHarness *h : {first, second, demuxes})
      gst_harness_set_src_caps_str(h, e.caps);
    GstBuffer *once = gst_harness_push_and_pull(first, unit_with_records(e.form, 5));
    // A buffer that is not writable would not take the record.
    once = gst_buffer_make_writable(once);
    // The record the second mux will carry, attached after the first mux's output.
    gst_buffer_add_nvds_id_meta(once, new_id(6, 901, 0, 0));
    GstBuffer *twice = gst_harness_push_and_pull(second, once);

    GstHarness *one = gst_harness_new("zarnnvmetademux");
    gst_harness_set_src_caps_str(one, e.caps);
    // An extra reference, because twice is pushed into the two demuxes later.
    GstBuffer *outer = gst_harness_push_and_pull(one, gst_buffer_ref(twice));
    const std::vector<NvDsMeta *> restored = zarn_test::nvds_metas_in_attach_order(outer);
    ASSERT_FALSE(restored.empty());
    ASSERT_EQ(restored[0]->meta_type, NVDS_META_ID_TYPE);
    EXPECT_EQ(static_cast<const NvDsMetaId *>(restored[0]->meta_data)->id, 6);
    Found found;
    // One demux removes only the last mux's SEI: the first mux's document, with id 5, is still
    // readable in the output.
    EXPECT_NE(read_document(outer, stream_of(e.form), &found).find("\"id\":5"), std::string::npos);
    gst_buffer_unref(outer);
    gst_harness_teardown(one);

    // Two demuxes remove both SEIs and leave the plain unit.
    GstBuffer *out = gst_harness_push_and_pull(demuxes, twice);
    EXPECT_EQ(bytes_of(out), plain_unit(e.form));
    for (GstHarness *h : {first, second, demuxes})
      gst_harness_teardown(h);
    gst_buffer_unref(out);
  }
}

#if GST_CHECK_VERSION(1, 22, 0)
// GStreamer's parsers copy every user_data_unregistered message into a
// GstVideoSEIUserDataUnregisteredMeta (h264parse from 1.22, h265parse from
// 1.24), which decoders carry to the frame.
TEST(SeiElements, TheParsersCopyOfTheMessageIsTakenOffAndServesAfterADecoder) {
  const Element &e = kElements[0];
  const std::string document = "{\"frames\":[{\"id\":12,\"resolution\":{\"src\":[4,2]}}]}";
  static const guint8 other_uuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Lists the parser-style copies left on a buffer, naming each by its UUID's first byte: 1 is the
  // other message.
  auto copies = [](GstBuffer *b) {
    std::vector<std::string> uuids;
    gpointer state = NULL;
    while (GstMeta *m = gst_buffer_iterate_meta_filtered(
               b, &state, GST_VIDEO_SEI_USER_DATA_UNREGISTERED_META_API_TYPE)) {
      auto *copy = reinterpret_cast<GstVideoSEIUserDataUnregisteredMeta *>(m);
      uuids.push_back(copy->uuid[0] == 1 ? "other" : "ours");
    }
    return uuids;
  };
  GstHarness *h = gst_harness_new("zarnnvmetademux");
  gst_harness_set_src_caps_str(h, e.caps);
  GstBuffer *parsed = wrap(carrying_unit(e.form, document));
  // Two copies, as a parser would add: ours and another message's. The demux must remove our SEI
  // from the bytes and our copy, and keep the other one.
  gst_buffer_add_video_sei_user_data_unregistered_meta(
      parsed, const_cast<guint8 *>(zarn::carrier::sei::kUuid),
      reinterpret_cast<guint8 *>(const_cast<char *>(document.data())), document.size());
  guint8 other_data[1] = {7};
  gst_buffer_add_video_sei_user_data_unregistered_meta(parsed, const_cast<guint8 *>(other_uuid),
                                                       other_data, 1);
  GstBuffer *out = gst_harness_push_and_pull(h, parsed);
  EXPECT_EQ(bytes_of(out), plain_unit(e.form));
  EXPECT_EQ(copies(out), std::vector<std::string>{"other"});
  gst_buffer_unref(out);
  gst_harness_teardown(h);

  // A decoded frame with only the parser's copy, after a decoder.
  GstHarness *raw = gst_harness_new("zarnnvmetademux");
  gst_harness_set_src_caps_str(raw, "video/x-raw,format=I420,width=2,height=2");
  // A 2x2 I420 frame: four luma bytes and one byte for each of the two chroma planes.
  const Bytes pixels(6, 0x10);
  GstBuffer *frame = wrap(pixels);
  gst_buffer_add_video_sei_user_data_unregistered_meta(
      frame, const_cast<guint8 *>(zarn::carrier::sei::kUuid),
      reinterpret_cast<guint8 *>(const_cast<char *>(document.data())), document.size());
  out = gst_harness_push_and_pull(raw, frame);
  EXPECT_EQ(bytes_of(out), pixels);
  ASSERT_NE(gst_buffer_get_dims_meta(out), nullptr);
  // 4 is the first value of the document's resolution src.
  EXPECT_EQ(gst_buffer_get_dims_meta(out)->start_width, 4);
  gst_buffer_unref(out);
  gst_harness_teardown(raw);
}
#endif
