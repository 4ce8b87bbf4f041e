// What every fuzz target shares: the input's texts and the check that stops
// the run on the first property that does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace cephlink::fuzz {

// libFuzzer keeps the input that led here as its crash artifact.
inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %s\n", property);
  __builtin_trap();
}

// The input's bytes as UTF-16 code units, as Windows would hand them over.
// UTF-8 sequences give their code units (a surrogate pair above U+FFFF, a
// lone surrogate from its three-byte form), so the seeds stay readable; any
// other byte stands for the code unit of its own value. Every unit from 0 to
// 0xFFFF can so be reached.
inline std::wstring Units(const uint8_t* data, std::size_t size) {
  std::wstring text;
  std::size_t i = 0;
  const auto continuation = [&](std::size_t k) { return i + k < size && (data[i + k] & 0xC0) == 0x80; };
  while (i < size) {
    const uint8_t b = data[i];
    if (b >= 0xC2 && b < 0xE0 && continuation(1)) {
      text += static_cast<wchar_t>(((b & 0x1F) << 6) | (data[i + 1] & 0x3F));
      i += 2;
    } else if (b >= 0xE0 && b < 0xF0 && continuation(1) && continuation(2)) {
      const uint32_t code = ((b & 0x0Fu) << 12) | ((data[i + 1] & 0x3Fu) << 6) | (data[i + 2] & 0x3Fu);
      if (code < 0x800) {
        text += static_cast<wchar_t>(b);
        ++i;
        continue;
      }
      text += static_cast<wchar_t>(code);
      i += 3;
    } else if (b >= 0xF0 && b < 0xF5 && continuation(1) && continuation(2) && continuation(3)) {
      const uint32_t code =
          ((b & 0x07u) << 18) | ((data[i + 1] & 0x3Fu) << 12) | ((data[i + 2] & 0x3Fu) << 6) | (data[i + 3] & 0x3Fu);
      if (code < 0x10000 || code > 0x10FFFF) {
        text += static_cast<wchar_t>(b);
        ++i;
        continue;
      }
      text += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
      text += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
      i += 4;
    } else {
      text += static_cast<wchar_t>(b);
      ++i;
    }
  }
  return text;
}

// An input of several texts: they are separated by NUL bytes, which none of
// the texts it stands for (arguments, file names, system texts) can hold.
inline std::vector<std::wstring> Fields(const uint8_t* data, std::size_t size) {
  std::vector<std::wstring> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) continue;
    fields.push_back(Units(data + start, i - start));
    start = i + 1;
  }
  fields.push_back(Units(data + start, size - start));
  return fields;
}

// The field at `index`, empty when the input has fewer.
inline std::wstring FieldOr(const std::vector<std::wstring>& fields, std::size_t index) {
  return index < fields.size() ? fields[index] : std::wstring();
}

constexpr uint32_t Code(wchar_t c) {
  return static_cast<uint32_t>(c);
}

}  // namespace cephlink::fuzz
