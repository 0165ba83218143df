// Monospaced text repeats its glyphs: the same character in the same font and size looks the same
// wherever it stands on the screen. A character of a token that the recogniser doubts is compared
// with the characters it read with confidence elsewhere in the picture, and takes the reading of
// the ones its glyph matches closely. This settles the look-alikes of small code fonts (5 and S,
// 0 and O, o and 0) that no rule on the letters alone can tell apart.
#pragma once

#include <span>

#include "vision/recognition/text_regions.h"

namespace otter::recognition {

// One reading together with the line of the picture it was read from.
struct LineOnPicture {
  PixelRect line;
  LineReading* reading = nullptr;
};

// A glyph cut out of a line: ink (0 paper .. 1 ink) on a grid that starts one pixel before the
// character's cell and on the line's top edge less a margin.
struct GlyphSample {
  int width = 0;
  int height = 0;
  std::vector<float> ink;
};

// The difference between two glyphs at their best alignment (a pixel or so either way): 0 when
// they are the same, 1 when their ink does not meet at all. Differences beyond `limit` are not
// measured exactly: any value at least `limit` (at most 1) comes back.
double glyphDistance(const GlyphSample& a, const GlyphSample& b, double limit = 1);

// Settles the letters and digits of monospaced readings by the confident glyphs of the same
// advance that are the same glyph: a doubtful reading takes the character of a clear majority of
// them, a confident one in a token only that of several when none carries its own character; of two
// symbols read in one cell, the one the cell's glyph is not is removed (later offsets move back).
void settleByLikeGlyphs(const GrayImage& picture, std::span<const LineOnPicture> lines);

}  // namespace otter::recognition
