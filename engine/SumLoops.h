#pragma once

// The loops that run over every pixel of every image of a run: adding rows
// onto the sums and dividing them into means. Kept together, apart from the
// scheduling, so that what the compiler must make fast is in one place; each
// has a plain per-pixel definition in the tests.

#include <cstddef>
#include <cstdint>

#include "Color.h"
#include "ColorSumGrid.h"

namespace ombrix {

// Bytes a row buffer keeps past its end for GatherBgr's 4-byte moves.
constexpr std::size_t kGatherSlack = 4;

// Adds count bytes onto count 16-bit components: a blue-green-red row onto a
// row of sums, component by component.
void AddBytes(std::uint16_t* sums, const std::uint8_t* bytes, std::size_t count);

// Writes count bytes as count 16-bit words in the machine's order, each v as
// v * 257: an 8-bit row as the lanes of a working image of 16 bits a channel.
void WidenBytes(std::uint8_t* words, const std::uint8_t* bytes, std::size_t count);

// Adds count 16-bit words, in the machine's order, onto count 32-bit sums.
void AddWords(std::uint32_t* sums, const std::uint8_t* words, std::size_t count);

// Whether each of count 16-bit words is some v · 257 (an 8-bit value
// widened, v in both of its bytes).
bool AllWidened(const std::uint8_t* words, std::size_t count);

// Adds the v of each of count words v · 257 onto count 16-bit components.
void AddWidenedWords(std::uint16_t* sums, const std::uint8_t* words, std::size_t count);

// Copies the blue, green and red bytes of pixel x (pixels pixelBytes apart), or
// of pixel columns[x] when columns is given, to row[3x .. 3x+2]. Both buffers
// need kGatherSlack bytes of room past their end.
void GatherBgr(std::uint8_t* row, const std::uint8_t* pixels, int pixelBytes, const int* columns, int width);

// Writes the means of a row of sums as width pixels of pixelBytes (3 or 4)
// bytes, blue, green and red (and 0); quotient[s] is the mean of sum s.
void WriteMeanBgrPixels(std::uint8_t* pixels, int pixelBytes, const TColorSum* sums, const std::uint8_t* quotient,
                        int width);

// Writes count 16-bit means, little-endian, each (wide[i] + 257 · narrow[i]) /
// n truncated (either may be null, and counts as zeros): the sums of 8-bit
// values count 257 times, as the values v · 257 they stand for.
void WideMeans(std::uint8_t* means, const std::uint32_t* wide, const std::uint16_t* narrow, std::size_t count,
               unsigned n);

// Likewise as count floats, little-endian, each FloatOfQuotient of its sum
// and n.
void WideFloatMeans(std::uint8_t* means, const std::uint32_t* wide, const std::uint16_t* narrow, std::size_t count,
                    unsigned n);

// The means of a row of sums as colours.
void MeanColors(TColor* colors, const TColorSum* sums, const std::uint8_t* quotient, int width);

}  // namespace ombrix
