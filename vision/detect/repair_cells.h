// What the token repairs share: the cells of a candidate with the readings each glyph allows, the
// edits gathered for it, and how a candidate is found in a line. Internal to the repairs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vision/detect/token_repair.h"

namespace otter::detect::repair {

bool isAsciiAlnum(char16_t c);

using Alphabet = bool (*)(char16_t);

// May stand for a character of the alphabet: it is one, or looks like one.
bool mayBe(char16_t c, Alphabet fits);

// Signs a recogniser puts for a glyph it could not place. In a self-checking token such a sign may
// stand for any character of the alphabet, once per token, and the check alone decides.
bool isStraySign(char16_t c);

// One character of a candidate: where it stands in the line, what was read, what else it may be.
struct Cell {
  std::int64_t at = 0;
  char16_t read = 0;
  bool readFits = true;   // the read character belongs to the format's alphabet
  std::u16string others;  // the other readings allowed, all in the alphabet
  float sure = 0.5f;
};

Cell cellOf(std::u16string_view line, std::span<const float> sureness, std::int64_t at,
            Alphabet fits, bool anyIfStray);

// Edits are gathered per candidate and kept only when the whole candidate is settled.
class EditList {
 public:
  void substitute(std::int64_t at, char16_t c) { edits_.push_back({at, 1, std::u16string(1, c)}); }
  void remove(std::int64_t at) { edits_.push_back({at, 1, {}}); }
  void insert(std::int64_t at, char16_t c) { edits_.push_back({at, 0, std::u16string(1, c)}); }
  // The cells' new reading, one substitution per changed character.
  void write(const std::vector<Cell>& cells, std::u16string_view reading) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (reading[i] != cells[i].read) substitute(cells[i].at, reading[i]);
    }
  }
  std::vector<TextEdit> take() && { return std::move(edits_); }

 private:
  std::vector<TextEdit> edits_;
};

// A repaired candidate: the span of the line it covers and its edits.
struct Repair {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::vector<TextEdit> edits;
};

bool boundaryBefore(std::u16string_view line, std::int64_t at);

// The line holds `word` (given in lower case) at `at`, in any case, after a word boundary.
bool wordAt(std::u16string_view line, std::int64_t at, std::u16string_view word);

bool readsAs(std::u16string_view line, std::int64_t at, std::u16string_view wanted);

}  // namespace otter::detect::repair
