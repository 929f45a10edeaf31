// SPDX-License-Identifier: LGPL-2.1-or-later
// The document writer's numbers against the JSON library's compact dump,
// which the format follows byte for byte: floats of every exponent, whole
// numbers, and the limits of the writer's own path for whole numbers.
//
// ZARN_WRITER_ALL_FLOATS=1 runs the writer over all 2^32 floats instead
// (some minutes): ZARN_WRITER_ALL_FLOATS=1 meson test -C BUILD writer-numbers

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mux_writer.h"

namespace {

std::string written(double value) {
  // Kept from value to value, as the element keeps it.
  static zarn::mux::Text text;
  text.size = 0;
  {
    zarn::mux::TextWriter w(text);
    w.value(value);
  }
  return std::string(text.data.get(), text.size);
}

std::string dumped(double value) { return nlohmann::json(value).dump(); }

float float_of(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Counts the values whose bytes differ and keeps the first few.
struct Differences {
  std::uint64_t count = 0;
  std::vector<std::string> first;

  void check(double value) {
    const std::string ours = written(value), theirs = dumped(value);
    if (ours == theirs)
      return;
    if (first.size() < 10)
      first.push_back(ours + " != " + theirs);
    count++;
  }
  std::string report() const {
    std::string out;
    for (const std::string &line : first)
      out += line + "\n";
    return out;
  }
};

TEST(WriterNumbers, FloatsOfEveryExponent) {
  Differences d;
  std::mt19937 random(20261213);
  std::uint64_t checked = 0;
  // Every sign and exponent (the subnormals', infinities' and NaNs' too),
  // with the mantissa's edges and 400 random mantissas.
  for (std::uint32_t sign = 0; sign < 2; sign++) {
    for (std::uint32_t exponent = 0; exponent < 256; exponent++) {
      std::vector<std::uint32_t> mantissas = {0, 1, 2, 0x3FFFFF, 0x400000, 0x7FFFFE, 0x7FFFFF};
      for (int i = 0; i < 400; i++)
        mantissas.push_back(random() & 0x7FFFFF);
      for (std::uint32_t m : mantissas) {
        d.check(float_of(sign << 31 | exponent << 23 | m));
        checked++;
      }
    }
  }
  EXPECT_GE(checked, 200000u);
  EXPECT_EQ(d.count, 0u) << d.report();
}

TEST(WriterNumbers, WholeNumbers) {
  Differences d;
  for (int i = -100000; i <= 100000; i++)
    d.check(i);
  // Around every power of ten and of two the writer's own path reaches,
  // and past its limits at 10^15 and 2^53.
  for (double p = 1; p < 1e17; p *= 10)
    for (double delta : {-2.0, -1.0, 0.0, 1.0, 2.0})
      for (double sign : {1.0, -1.0})
        d.check(sign * (p + delta));
  for (int e = 0; e <= 60; e++)
    for (double delta : {-1.0, 0.0, 1.0})
      d.check(std::ldexp(1.0, e) + delta);
  d.check(999999999999999.0);
  d.check(1e15);
  d.check(std::nextafter(1e15, 0.0));
  d.check(0.0);
  d.check(-0.0);
  // Whole floats as boxes give them: every float from 2^23 to 2^24 is one.
  for (std::uint32_t bits = 0x4B000000u; bits < 0x4B800000u; bits += 97)
    d.check(float_of(bits));
  EXPECT_EQ(d.count, 0u) << d.report();
}

TEST(WriterNumbers, AllFloatsWhenAsked) {
  const char *all = std::getenv("ZARN_WRITER_ALL_FLOATS");
  if (!all || std::strcmp(all, "1") != 0)
    GTEST_SKIP() << "ZARN_WRITER_ALL_FLOATS=1 checks all 2^32 floats";
  Differences d;
  std::uint32_t bits = 0;
  do {
    d.check(float_of(bits));
  } while (++bits != 0);
  EXPECT_EQ(d.count, 0u) << d.report();
}

} // namespace
