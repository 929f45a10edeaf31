// SPDX-License-Identifier: LGPL-2.1-or-later
// The document text writer.

#include "mux_writer.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace zarn {
namespace mux {

void TextWriter::grow(std::size_t n) {
  const std::size_t used = static_cast<std::size_t>(p_ - out_.data.get());
  const std::size_t capacity = std::max<std::size_t>({2 * out_.capacity, used + n, 4096});
  std::unique_ptr<char[]> data(new char[capacity]);
  if (used)
    std::memcpy(data.get(), out_.data.get(), used);
  out_.data = std::move(data);
  out_.capacity = capacity;
  p_ = out_.data.get() + used;
  end_ = out_.data.get() + capacity;
}

void TextWriter::value(double number) {
  separate();
  if (!std::isfinite(number)) {
    put("null", 4);
    return;
  }
  reserve(64);
  // A whole number below 10^15, as most boxes are, is written as the JSON
  // library writes it, its digits and ".0", without the library's search
  // for digits: below 2^53 no shorter digits lie within half a unit of it.
  const double magnitude = std::fabs(number);
  if (magnitude < 1e15 && magnitude == std::floor(magnitude)) {
    if (std::signbit(number))
      *p_++ = '-';
    digits(static_cast<std::uint64_t>(magnitude));
    put(".0", 2);
    return;
  }
  // The JSON library's own round-trip digits and format.
  p_ = nlohmann::detail::to_chars(p_, p_ + 64, number);
}

void TextWriter::digits(std::uint64_t number) {
  char text[24];
  char *p = text + sizeof text;
  do {
    *--p = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number);
  put(p, static_cast<std::size_t>(text + sizeof text - p));
}

void TextWriter::value_unsigned(std::uint64_t number) {
  separate();
  digits(number);
}

void TextWriter::value(std::int64_t number) {
  separate();
  if (number < 0) {
    put('-');
    digits(0 - static_cast<std::uint64_t>(number));
  } else {
    digits(static_cast<std::uint64_t>(number));
  }
}

void TextWriter::value(const char *text, std::size_t length) {
  separate();
  std::size_t i = 0;
  for (; i < length; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
      break;
  }
  if (i == length) {
    reserve(length + 2);
    *p_++ = '"';
    std::memcpy(p_, text, length);
    p_ += length;
    *p_++ = '"';
    return;
  }
  // Escapes, non-ASCII text and invalid UTF-8 (replaced by U+FFFD) exactly
  // as the JSON library writes them.
  const std::string quoted = nlohmann::json(std::string(text, length))
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  put(quoted.data(), quoted.size());
}

void TextWriter::null() {
  separate();
  put("null", 4);
}

} // namespace mux
} // namespace zarn
