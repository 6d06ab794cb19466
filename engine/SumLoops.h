#pragma once

// The loops that run over every pixel of every image of a run: adding rows
// onto the sums and dividing them into means. Kept together, apart from the
// scheduling, so that what the compiler must make fast is in one place; each
// has a plain per-pixel definition in the tests.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Color.h"
#include "ColorSumGrid.h"

namespace ombrix {

// Bytes a row buffer keeps past its end for GatherBgr's 4-byte moves.
constexpr std::size_t kGatherSlack = 4;

// Adds width colours onto a row of sums.
void AddColors(TColorSum* sums, const TColor* colors, int width);

// Adds width pixels whose first three bytes are blue, green and red, pixelBytes
// (3 or 4) apart.
void AddBgrPixels(TColorSum* sums, const std::uint8_t* pixels, int pixelBytes, int width);

// Adds count bytes onto count 16-bit components: a blue-green-red row onto a
// row of sums, component by component.
void AddBytes(std::uint16_t* sums, const std::uint8_t* bytes, std::size_t count);

// Adds the colour of each pixel's table entry.
void AddEntries(TColorSum* sums, const std::uint8_t* indices, const std::vector<TColor>& table, int width);

// Copies the blue, green and red bytes of pixel x (pixels pixelBytes apart), or
// of pixel columns[x] when columns is given, to row[3x .. 3x+2]. Both buffers
// need kGatherSlack bytes of room past their end.
void GatherBgr(std::uint8_t* row, const std::uint8_t* pixels, int pixelBytes, const int* columns, int width);

// Writes the means of a row of sums as width pixels of pixelBytes (3 or 4)
// bytes, blue, green and red (and 0); quotient[s] is the mean of sum s.
void WriteMeanBgrPixels(std::uint8_t* pixels, int pixelBytes, const TColorSum* sums, const std::uint8_t* quotient,
                        int width);

// The means of a row of sums as colours.
void MeanColors(TColor* colors, const TColorSum* sums, const std::uint8_t* quotient, int width);

}  // namespace ombrix
