// How sure the engine is of a symbol (its confidence, 0..100), as the repairs of a reading use it.
// The two limits answer different questions and were tuned apart: whether one reading of a
// glyph is worth checking against a second reading of the same glyph, and whether a glyph is sure
// enough to vouch for other glyphs anywhere on the picture.
#pragma once

namespace otter::recognition {

// Below this a symbol is doubtful within its own line: a monospaced token holding one is read
// again with heavier strokes, and a look-alike of the other kind (5 and S) that the second
// reading is at least this sure of replaces it.
inline constexpr float kSecondLookDoubt = 95;

// From here on a glyph is a reference for its like glyphs elsewhere on the picture; below it,
// its reading gives way to a clear majority of them.
inline constexpr float kReferenceGlyph = 97;

// A symbol that the picture decided rather than the engine: an underscore found in a cell whose
// only ink is a stroke along the baseline. The engine's own confidences stay below it (Tesseract's
// top out near 99.6), so it tells where the symbol came from; it is above both limits, so such a
// symbol is neither doubted nor read again.
inline constexpr float kFromThePicture = 100;

}  // namespace otter::recognition
