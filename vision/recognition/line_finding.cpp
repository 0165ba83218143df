// Finding the text lines of a screenshot: edges of ink, blobs of them, blobs grouped into lines,
// and low underscores joined to the line above them.
#include "vision/recognition/text_regions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace otter::recognition {

namespace {

// A change of luminance at least this strong between neighbours is an edge of some ink.
constexpr int kEdgeStep = 24;
// Straight edges longer than this are panel borders and separators, not text.
constexpr int kRuleLength = 40;
// Runs of edges closer than this (pixels) belong to one blob.
constexpr int kJoinX = 3;
constexpr int kJoinY = 2;
// Taller blobs are pictures or widgets; text lines on screens are smaller.
constexpr int kMaxLineHeight = 90;
constexpr int kMinLineHeight = 5;

struct Run {
  int y, x0, x1;  // [x0, x1]
};

struct DisjointSets {
  std::vector<int> parent;
  explicit DisjointSets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  int find(int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
  void join(int a, int b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

struct Box {
  int x0, y0, x1, y1;  // inclusive
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
  void add(const Box& o) {
    x0 = std::min(x0, o.x0);
    y0 = std::min(y0, o.y0);
    x1 = std::max(x1, o.x1);
    y1 = std::max(y1, o.y1);
  }
};

int verticalOverlap(const Box& a, const Box& b) {
  return std::min(a.y1, b.y1) - std::max(a.y0, b.y0) + 1;
}

int horizontalGap(const Box& a, const Box& b) {
  return std::max(a.x0, b.x0) - std::min(a.x1, b.x1) - 1;
}

// Two pieces of one line: they share most of the smaller one's height and the space between
// them is no wider than a few letters of that size.
bool sameLine(const Box& a, const Box& b) {
  const int overlap = verticalOverlap(a, b);
  const int smaller = std::min(a.height(), b.height());
  const int larger = std::max(a.height(), b.height());
  if (overlap * 2 < smaller) return false;
  const int gap = horizontalGap(a, b);
  return gap <= std::max(8, larger * 3 / 2);
}

// Marks edge pixels, leaving out long straight edges (borders, separators).
std::vector<std::uint8_t> textEdges(const GrayImage& g) {
  const int w = g.width, h = g.height;
  std::vector<std::uint8_t> across(static_cast<std::size_t>(w) * h, 0);  // step to the right
  std::vector<std::uint8_t> down(static_cast<std::size_t>(w) * h, 0);    // step downwards
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int v = g.at(x, y);
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (x + 1 < w && std::abs(v - g.at(x + 1, y)) >= kEdgeStep) across[i] = across[i + 1] = 1;
      if (y + 1 < h && std::abs(v - g.at(x, y + 1)) >= kEdgeStep) down[i] = down[i + w] = 1;
    }
  }
  std::vector<std::uint8_t> edges(static_cast<std::size_t>(w) * h, 0);
  for (std::size_t i = 0; i < edges.size(); ++i) edges[i] = across[i] | down[i];
  // A horizontal rule: a long run of downward steps without any sideways step.
  for (int y = 0; y < h; ++y) {
    int x = 0;
    while (x < w) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (!(down[i] && !across[i])) {
        ++x;
        continue;
      }
      int end = x;
      while (end < w && down[static_cast<std::size_t>(y) * w + end] &&
             !across[static_cast<std::size_t>(y) * w + end])
        ++end;
      if (end - x >= kRuleLength)
        std::fill(edges.begin() + static_cast<std::ptrdiff_t>(i),
                  edges.begin() + static_cast<std::ptrdiff_t>(i) + (end - x), 0);
      x = end;
    }
  }
  // A vertical rule likewise.
  for (int x = 0; x < w; ++x) {
    int y = 0;
    while (y < h) {
      auto idx = [&](int yy) { return static_cast<std::size_t>(yy) * w + x; };
      if (!(across[idx(y)] && !down[idx(y)])) {
        ++y;
        continue;
      }
      int end = y;
      while (end < h && across[idx(end)] && !down[idx(end)]) ++end;
      if (end - y >= kRuleLength)
        for (int yy = y; yy < end; ++yy) edges[idx(yy)] = 0;
      y = end;
    }
  }
  return edges;
}

// Connected blobs of edge pixels, with small gaps bridged.
std::vector<Box> blobs(const std::vector<std::uint8_t>& edges, int w, int h) {
  std::vector<Run> runs;
  std::vector<std::size_t> rowStart(static_cast<std::size_t>(h) + 1, 0);
  for (int y = 0; y < h; ++y) {
    rowStart[y] = runs.size();
    const std::uint8_t* row = edges.data() + static_cast<std::size_t>(y) * w;
    int x = 0;
    while (x < w) {
      if (!row[x]) {
        ++x;
        continue;
      }
      int end = x;
      while (end < w && row[end]) ++end;
      if (!runs.empty() && runs.back().y == y && x - runs.back().x1 - 1 <= kJoinX)
        runs.back().x1 = end - 1;
      else
        runs.push_back({y, x, end - 1});
      x = end;
    }
  }
  rowStart[h] = runs.size();
  DisjointSets sets(runs.size());
  for (int y = 1; y < h; ++y) {
    for (std::size_t r = rowStart[y]; r < rowStart[y + 1]; ++r) {
      for (int above = std::max(0, y - 1 - kJoinY); above < y; ++above) {
        for (std::size_t q = rowStart[above]; q < rowStart[above + 1]; ++q) {
          if (runs[q].x0 > runs[r].x1 + 1) break;
          if (runs[q].x1 + 1 >= runs[r].x0) sets.join(static_cast<int>(r), static_cast<int>(q));
        }
      }
    }
  }
  std::vector<int> slot(runs.size(), -1);
  std::vector<Box> boxes;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const int root = sets.find(static_cast<int>(r));
    const Box b{runs[r].x0, runs[r].y, runs[r].x1, runs[r].y};
    if (slot[root] < 0) {
      slot[root] = static_cast<int>(boxes.size());
      boxes.push_back(b);
    } else {
      boxes[slot[root]].add(b);
    }
  }
  return boxes;
}

std::vector<Box> groupLines(std::vector<Box> pieces) {
  std::sort(pieces.begin(), pieces.end(), [](const Box& a, const Box& b) { return a.x0 < b.x0; });
  std::vector<Box> lines;
  for (const Box& piece : pieces) {
    Box* best = nullptr;
    int bestGap = 0;
    for (Box& line : lines) {
      if (!sameLine(line, piece)) continue;
      const int gap = horizontalGap(line, piece);
      if (!best || gap < bestGap) {
        best = &line;
        bestGap = gap;
      }
    }
    if (best)
      best->add(piece);
    else
      lines.push_back(piece);
  }
  // Pieces that started a line of their own (the upper part of a stacked letter) join the line
  // they turned out to belong to.
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < lines.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < lines.size() && !merged; ++j) {
        if (sameLine(lines[i], lines[j])) {
          Box joined = lines[i];
          joined.add(lines[j]);
          if (joined.height() > kMaxLineHeight) continue;
          lines[i] = joined;
          lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
      }
    }
  }
  return lines;
}

// Fonts that set the underscore low (at the depth of the descenders) leave it a flat piece of
// its own under a line that has no descenders: too thin to be a line, it would be dropped and the
// line's crop would end above it. Such a piece joins the line right above it.
void attachLowStrokes(std::vector<Box>& lines) {
  std::vector<std::pair<std::size_t, Box>> attached;  // judged on the lines as they were found
  for (const Box& piece : lines) {
    if (piece.height() >= kMinLineHeight || piece.width() < 2 * piece.height()) continue;
    std::optional<std::size_t> owner;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Box& line = lines[i];
      if (line.height() < kMinLineHeight) continue;
      const int below = piece.y0 - line.y1 - 1;  // blank rows between the line and the piece
      const int reach = std::max(8, line.height() * 3 / 2);
      if (below < 0 || below > std::max(2, line.height() / 4) || piece.x0 < line.x0 - reach ||
          piece.x1 > line.x1 + reach || piece.y1 - line.y0 + 1 > kMaxLineHeight)
        continue;
      if (!owner || line.y1 > lines[*owner].y1) owner = i;
    }
    if (owner) attached.emplace_back(*owner, piece);
  }
  for (const auto& [owner, piece] : attached) lines[owner].add(piece);
}

}  // namespace

std::vector<PixelRect> findTextLines(const GrayImage& picture) {
  if (picture.width < 2 || picture.height < 2) return {};
  std::vector<Box> pieces;
  for (const Box& b : blobs(textEdges(picture), picture.width, picture.height))
    if (b.height() <= kMaxLineHeight) pieces.push_back(b);
  std::vector<Box> lines = groupLines(std::move(pieces));
  attachLowStrokes(lines);
  std::erase_if(lines, [](const Box& b) {
    return b.height() < kMinLineHeight || b.height() > kMaxLineHeight || b.width() < 3;
  });
  // Reading order: rows from top to bottom, left to right within a row.
  std::sort(lines.begin(), lines.end(),
            [](const Box& a, const Box& b) { return a.y0 + a.y1 < b.y0 + b.y1; });
  std::vector<PixelRect> ordered;
  std::size_t rowBegin = 0;
  while (rowBegin < lines.size()) {
    std::size_t rowEnd = rowBegin + 1;
    const Box& first = lines[rowBegin];
    while (rowEnd < lines.size() && verticalOverlap(first, lines[rowEnd]) * 2 >
                                        std::min(first.height(), lines[rowEnd].height()))
      ++rowEnd;
    std::sort(lines.begin() + static_cast<std::ptrdiff_t>(rowBegin),
              lines.begin() + static_cast<std::ptrdiff_t>(rowEnd),
              [](const Box& a, const Box& b) { return a.x0 < b.x0; });
    for (std::size_t i = rowBegin; i < rowEnd; ++i)
      ordered.push_back({lines[i].x0, lines[i].y0, lines[i].width(), lines[i].height()});
    rowBegin = rowEnd;
  }
  return ordered;
}

}  // namespace otter::recognition
