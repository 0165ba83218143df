// Text lines of a screenshot: finding them, preparing each one for the recogniser, and checking
// what was read of lines set in a monospaced font (terminals, editors), where every character
// takes the same advance and so its position tells how many characters the picture holds.
// Each stage has a file of its own: line_finding, line_preparation, line_ink, monospace_advance,
// false_spaces, spaces_and_underscores, look_alike_settling and quotes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/pixel_buffer.h"
#include "platform/text/text_engine.h"
#include "vision/recognition/text_recognizer.h"

namespace otter::recognition {

// Pixels of the picture, of a line image or of an engine's box: one rectangle type.
using platform::PixelRect;

// Normalised rectangle with the origin at the bottom-left, as the recogniser reports boxes.
NormalizedRect normalizedFromPixels(const PixelRect& rect, int pictureWidth, int pictureHeight);

// 8-bit luminance picture, tightly packed.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  GrayImage() = default;
  GrayImage(int w, int h, std::uint8_t fill = 0)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

GrayImage toGray(const platform::PixelView& picture);

// Boxes of the text lines of a screenshot, in reading order. A line ends at a wide gap, so two
// panels that share a baseline give two lines. An underscore set low under a line belongs to it.
std::vector<PixelRect> findTextLines(const GrayImage& picture);

// One line cut out of the picture as dark text on a white background with a white border,
// whatever its colours were; `scale` is the enlargement applied to the crop.
struct LineImage {
  GrayImage image;
  double originX = 0;  // picture position of the crop's pixel (0, 0)
  double originY = 0;
  double scale = 1;

  // Maps a rectangle of `image` back to the picture, clipped to it.
  PixelRect toPicture(const PixelRect& crop, int pictureWidth, int pictureHeight) const;
};

LineImage prepareLine(const GrayImage& picture, const PixelRect& line, double scale);

// What prepareLine(picture, line, scale) gives, from prepareLine(picture, line, 1).
LineImage enlargedLine(LineImage line, double scale);

// The same line with its strokes drawn heavier: the grey rims of thin glyphs darken, the paper
// stays white. Small monospaced digits and letters (5 and S, 0 and O) differ in such rims.
LineImage withHeavierStrokes(LineImage line);

// One reading of one line: the text as recognised, and for each symbol (in step with
// text.symbols) its horizontal extent in picture pixels.
struct LineReading {
  struct Span {
    double left = 0;
    double right = 0;
    double centre() const { return (left + right) / 2; }
  };

  // Where the ink of the line lies, column by column of its prepared crop: `columns[i]` covers
  // picture x from originX + i / scale to originX + (i + 1) / scale, and its rows are those of the
  // crop, row r covering picture y from originY + r / scale. Empty when the picture is not at hand.
  struct Ink {
    // The first and last rows of a column that hold ink; -1 for a blank column. This much tells
    // a stroke along the bottom (an underscore) from the body of a glyph.
    struct Column {
      std::int16_t top = -1;
      std::int16_t bottom = -1;
      bool inked() const { return top >= 0; }
    };

    double originX = 0;
    double originY = 0;
    double scale = 1;
    std::vector<Column> columns;

    // The widest run of blank columns between picture x `from` and `to`, in picture pixels.
    double widestGap(double from, double to) const;
  };

  RecognizedText text;
  std::vector<Span> spans;
  std::vector<float> confidences;  // the recogniser's, 0..100, in step with text.symbols
  Ink ink;
};

// The ink of a prepared line.
LineReading::Ink inkOf(const LineImage& line);

// The advance in picture pixels when the reading is clearly monospaced: enough neighbouring
// pairs with a Latin letter, most of them one common distance apart, and narrow glyphs (i, l,
// punctuation) as far from their neighbours as any other letter, or, short of those, small
// letters among them. Zero otherwise.
double monospaceAdvance(const LineReading& reading);

// Removes spaces that the recogniser put between two characters standing one advance apart in a
// monospaced reading; real spaces leave two advances. Where the boxes beside a space are out of
// place and the ink is known, the picture decides: a real space leaves most of an advance blank.
// Other readings stay as they are.
void closeFalseSpaces(LineReading& reading);

// What one cell of a monospaced line holds, as its ink shows.
enum class CellContent {
  blank,       // no ink
  underscore,  // a stroke across the cell at or just below the baseline, nothing above it
  other,       // a glyph, or ink that is not clearly either of the above
};

// The cell centred on picture x `centre`, `advance` picture pixels wide, of a line whose glyphs
// stand on crop row `baseline` (the last row of their bodies). The middle of the cell, where the
// neighbours' glyphs do not reach, tells blank from stroke; an underscore also has no ink above
// the stroke in the rest of the cell, bar a neighbour's glyph reaching in across the cell's edge.
CellContent cellContent(const LineReading::Ink& ink, double centre, double advance,
                        double baseline);

// The recogniser reads the underscores of small monospaced text as spaces or drops them, and
// adds or drops spaces; the cells of the picture tell. Between two characters of a monospaced
// reading that stand k advances apart lie k - 1 cells: where each of them is blank or an
// underscore, the text between the two becomes one space or underscore a cell (nothing for
// neighbours one advance apart), whatever the recogniser put there. Underscores the recogniser
// read keep their symbols; added ones are boxed on the cell across and the stroke down, with the
// confidence kFromThePicture.
// Cells with any other ink, and readings that are not monospaced, stay as they were read.
// `pictureWidth` and `pictureHeight` are those of the picture the boxes are normalised to.
void settleSpacesAndUnderscores(LineReading& reading, int pictureWidth, int pictureHeight);

// Settles digit/letter look-alikes (5 and S, 0 and O, 2 and z) with a second reading of the same
// line: where both readings hold the same words with the same number of symbols, a letter or
// digit that `reading` doubts and that `other` reads confidently as one of the other kind is
// taken from `other` (both by kSecondLookDoubt). Offsets, boxes and everything else stay.
void settleLookAlikes(LineReading& reading, const LineReading& other);

// In a monospaced reading (code, terminals) quotes are typed, not typeset: the recogniser's
// curly quotes become the plain ones the picture shows. Offsets do not change.
void straightenQuotes(LineReading& reading);

}  // namespace otter::recognition
