// Spaces the recogniser dropped between the digit groups of a card or a phone number, put back
// where the picture shows a gap as wide as a space: the number is reported as it stands on the
// screen, not run together.
#pragma once

#include "vision/recognition/text_recognizer.h"

namespace otter::vision {

// `text` with a space at each such gap of a run of digits, when the run then reads as a card
// number (13 to 19 digits in groups of three or more, the Luhn check holding) or a Korean phone
// number (0 and two or three digits, three or four, four). Runs that do not, and runs whose
// digits have no boxes, are left as read. The inserted spaces have no symbols.
recognition::RecognizedText withDigitGroupGaps(recognition::RecognizedText text);

}  // namespace otter::vision
