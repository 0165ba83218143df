// Straightening the curly quotes read in a monospaced line.
#include "vision/recognition/text_regions.h"

namespace otter::recognition {

void straightenQuotes(LineReading& reading) {
  if (monospaceAdvance(reading) <= 0) return;
  for (char16_t& c : reading.text.string) {
    switch (c) {
      case u'\u201C':  // left and right double quotation marks, low and reversed ones
      case u'\u201D':
      case u'\u201E':
      case u'\u201F':
        c = u'"';
        break;
      case u'\u2018':  // the single ones
      case u'\u2019':
      case u'\u201A':
      case u'\u201B':
        c = u'\'';
        break;
      default:
        break;
    }
  }
}

}  // namespace otter::recognition
