// Latin words read as a jumble of signs inside a line of Hangul. The engine reads a line with
// the language it settled on for the words before, so an address or a name in Latin after Korean
// text can come out as "100066@01[6「08*.<0.1「"; read alone, the same word reads right.
#pragma once

#include <string_view>
#include <vector>

#include "platform/text/text_engine.h"

namespace otter::recognition {

// A word (no spaces) that reads as a jumble: no Hangul, and signs that neither words nor
// addresses, paths or tokens are made of, a non-ASCII one among them or many of them.
bool looksMisread(std::u16string_view word);

// Reads every word of `lines` that looks misread again on its own, cut out of `image` (the image
// the lines were read from) with a margin that stays clear of its neighbours, and takes the new
// reading where it has fewer such signs and no less confidence. Boxes stay in `image`'s pixels.
void readOddWordsAlone(platform::LineEngine& engine, const platform::GrayView& image,
                       std::vector<platform::EngineLine>& lines);

}  // namespace otter::recognition
