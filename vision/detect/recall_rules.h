// Secrets the catalogue's rows miss when the recogniser mangled what marks them: a credential's
// name read with spaces or lost glyphs where its underscores were, or one glyph of a fixed
// prefix read as another. For a masking tool a secret left unmasked is the one failure that
// matters; both rules report the text as it was read.
#pragma once

#include <string_view>
#include <vector>

#include "vision/detect/sensitive.h"

namespace otter::detect {

// Whether a token looks made by a machine rather than typed or spoken: long enough, letters and
// digits mixed, varied (entropy, as secret scanners judge generic keys), and not a version, a
// path, a dotted name or words joined by separators.
bool looksMachineMade(std::u16string_view token);

// The value after a credential-like name (its words run together or apart, glyphs lost), a
// separator ("=", ":", "=>", ":=") and an optional quote, when it looks machine-made.
std::vector<Range> assignedSecrets(std::u16string_view text);

// Tokens of a fixed-prefix format (cloud, code-host, chat and payment keys) right in length and
// alphabet whose prefix has exactly one wrong glyph.
std::vector<Range> nearPrefixSecrets(std::u16string_view text);

// A long base64-like key cut in two where one glyph was read as a sign that ends a token (a
// comma, a quote, a colon...): two runs joined by that one sign, no space beside it, at least 32
// characters in all, that together look random as the catalogue's long runs must. The whole
// span is reported, the sign with it.
std::vector<Range> cutShortSecrets(std::u16string_view text);

}  // namespace otter::detect
