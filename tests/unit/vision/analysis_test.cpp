#include "vision/analysis.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/vision/test_doubles.h"

namespace otter::vision {
namespace {

using recognition::NormalizedRect;
using testing::CollectingEvents;
using testing::FailCalled;
using testing::lineWithSymbolBoxes;
using testing::ScriptedRecognizer;

TEST(Box, FlipsToTopLeftAndRounds) {
  EXPECT_EQ(box(NormalizedRect{0.12345, 0.8, 0.5, 0.1}), (Box{0.1235, 0.1, 0.5, 0.1}));
  EXPECT_EQ(box(NormalizedRect{-0.00005, 0, 1, 1}), (Box{-0.0001, 0, 1, 1}));
  EXPECT_EQ(box(NormalizedRect{0, 0, 0.25, 0.25}), (Box{0, 0.75, 0.25, 0.25}));
  EXPECT_EQ(box(NormalizedRect{0.33333, 0.66666, 0.11114, 0.00004}),
            (Box{0.3333, 0.3333, 0.1111, 0}));
}

TEST(Box, JsonIsFourNumbers) {
  EXPECT_EQ(toJson(Box{0.1235, 0.1, 0.5, 0.25}).dump(), "[0.1235,0.1,0.5,0.25]");
}

class AnalysisTest : public ::testing::Test {
 protected:
  AnalysisTest()
      : tables_{detect::buildPatterns(), detect::DataDetector(),
                detect::buildKeywordPatterns(std::span<const std::string>())},
        wordRegex_(buildWordRegex()) {}

  ScanContext context() { return {recognizer_, tables_, *wordRegex_, events_}; }

  Analysis run(const Options& options) {
    platform::PixelBuffer picture(8, 8);
    return analyze(context(), picture.view(), options);
  }

  detect::Tables tables_;
  std::unique_ptr<icu::RegexPattern> wordRegex_;
  ScriptedRecognizer recognizer_;
  CollectingEvents events_;
};

TEST_F(AnalysisTest, WordsAreRunsOfNonSpaceInCodeUnits) {
  const auto line = lineWithSymbolBoxes(u"a  b", {0.1, 0.5, 0.04, 0.1});
  const auto words = wordBoxes(*line.top, *wordRegex_);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].start, 0);
  EXPECT_EQ(words[0].end, 1);
  EXPECT_EQ(words[1].start, 3);
  EXPECT_EQ(words[1].end, 4);
  EXPECT_EQ(words[1].box, (Box{0.13, 0.4, 0.01, 0.1}));
}

TEST_F(AnalysisTest, CharacterOutsideTheBasicPlaneCountsTwice) {
  const auto line = lineWithSymbolBoxes(u"\U0001F600x y", {0.1, 0.5, 0.05, 0.1});
  const auto words = wordBoxes(*line.top, *wordRegex_);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].start, 0);
  EXPECT_EQ(words[0].end, 3);
  EXPECT_EQ(words[0].box, (Box{0.1, 0.4, 0.03, 0.1}));
  EXPECT_EQ(words[1].start, 4);
  EXPECT_EQ(words[1].end, 5);
}

TEST_F(AnalysisTest, WordWithoutBoxIsLeftOut) {
  auto line = lineWithSymbolBoxes(u"ab cd", {0.1, 0.5, 0.05, 0.1});
  line.top->symbols.erase(line.top->symbols.begin(), line.top->symbols.begin() + 2);
  const auto words = wordBoxes(*line.top, *wordRegex_);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].start, 3);
}

TEST_F(AnalysisTest, PictureWithoutTextGivesEmptyLists) {
  const Analysis analysis = run(Options{});
  EXPECT_TRUE(analysis.lines.empty());
  EXPECT_TRUE(analysis.sensitive.empty());
  EXPECT_EQ(recognizer_.calls, 1);
}

TEST_F(AnalysisTest, RequestFollowsTheOptions) {
  Options options;
  run(options);
  EXPECT_EQ(recognizer_.lastRequest.level, recognition::RecognitionLevel::accurate);
  EXPECT_EQ(recognizer_.lastRequest.languages, (std::vector<std::string>{"ko-KR", "en-US"}));
  EXPECT_FALSE(recognizer_.lastRequest.usesLanguageCorrection);
  options.fast = true;
  run(options);
  EXPECT_EQ(recognizer_.lastRequest.level, recognition::RecognitionLevel::fast);
}

TEST_F(AnalysisTest, LinesCarryTextConfidenceBoxAndWords) {
  recognizer_.observations = {lineWithSymbolBoxes(u"메일 보냄", {0.1, 0.2, 0.3, 0.05}),
                              {{0, 0, 1, 1}, std::nullopt}};
  Options options;
  options.words = true;
  const Analysis analysis = run(options);
  ASSERT_EQ(analysis.lines.size(), 1u) << "an observation without a candidate is skipped";
  const LineEntry& line = analysis.lines[0];
  EXPECT_EQ(line.text, "메일 보냄");
  EXPECT_EQ(line.confidence, 0.75f);
  EXPECT_EQ(line.box, (Box{0.1, 0.75, 0.3, 0.05}));
  ASSERT_TRUE(line.words);
  ASSERT_EQ(line.words->size(), 2u);
  EXPECT_EQ((*line.words)[1].start, 3);

  const Event json = linesJson(analysis.lines);
  EXPECT_EQ(json[0]["confidence"].get<double>(), 0.75);
  EXPECT_EQ(json[0]["words"][1]["end"], 5);
  options.words = false;
  EXPECT_FALSE(linesJson(run(options).lines)[0].contains("words"));
}

TEST_F(AnalysisTest, SensitiveOnlyEmptiesLinesButNotHits) {
  recognizer_.observations = {
      lineWithSymbolBoxes(u"mail kim@example.com now", {0.1, 0.2, 0.3, 0.05})};
  Options options;
  options.words = true;
  const Analysis full = run(options);
  options.sensitiveOnly = true;
  const Analysis only = run(options);
  EXPECT_EQ(full.lines.size(), 1u);
  EXPECT_TRUE(only.lines.empty());
  ASSERT_EQ(only.sensitive.size(), 1u);
  EXPECT_EQ(sensitiveJson(only.sensitive), sensitiveJson(full.sensitive));
  EXPECT_EQ(only.sensitive[0].kind, "email");
  EXPECT_EQ(only.sensitive[0].text, "kim@example.com");
  // Symbols 5..19 cover the address: x from 0.15 to 0.30.
  EXPECT_EQ(only.sensitive[0].box, (Box{0.15, 0.75, 0.15, 0.05}));
}

TEST_F(AnalysisTest, HitWithoutItsOwnBoxGetsTheLineBox) {
  recognition::RecognizedText candidate;
  candidate.string = u"서버 10.0.0.1";
  recognizer_.observations = {{{0.2, 0.3, 0.4, 0.1}, candidate}};
  const Analysis analysis = run(Options{});
  ASSERT_EQ(analysis.sensitive.size(), 1u);
  EXPECT_EQ(analysis.sensitive[0].kind, "ip");
  EXPECT_EQ(analysis.sensitive[0].text, "10.0.0.1");
  EXPECT_EQ(analysis.sensitive[0].box, (Box{0.2, 0.6, 0.4, 0.1}));
}

TEST_F(AnalysisTest, HitsFollowLinesThenPositions) {
  recognizer_.observations = {
      lineWithSymbolBoxes(u"a@example.com 10.1.2.3", {0, 0.9, 1, 0.05}),
      lineWithSymbolBoxes(u"no secrets here", {0, 0.8, 1, 0.05}),
      lineWithSymbolBoxes(u"b@example.org", {0, 0.7, 1, 0.05}),
  };
  const Analysis analysis = run(Options{});
  ASSERT_EQ(analysis.sensitive.size(), 3u);
  EXPECT_EQ(analysis.sensitive[0].text, "a@example.com");
  EXPECT_EQ(analysis.sensitive[1].text, "10.1.2.3");
  EXPECT_EQ(analysis.sensitive[2].text, "b@example.org");
  EXPECT_EQ(analysis.sensitive[2].box.y, 0.25);
}

TEST_F(AnalysisTest, RecogniserErrorEndsTheRun) {
  recognizer_.error = "model missing";
  try {
    run(Options{});
    FAIL() << "analyze returned after a recogniser error";
  } catch (const FailCalled& failure) {
    EXPECT_STREQ(failure.what(), "vision: model missing");
  }
}

TEST_F(AnalysisTest, KeywordsFromTheCommandLineApply) {
  const std::vector<std::string> args{"--keyword", "otter"};
  tables_.keywordPatterns = detect::buildKeywordPatterns(args);
  recognizer_.observations = {lineWithSymbolBoxes(u"Project OTTER plan", {0, 0.5, 1, 0.1})};
  const Analysis analysis = run(Options{});
  ASSERT_EQ(analysis.sensitive.size(), 1u);
  EXPECT_EQ(analysis.sensitive[0].text, "OTTER");
}

// A GitHub token read with its underscore as a space and a look-alike inside: the line and the
// hit carry the text the token's checksum settles, and the hit's box is still the token's.
TEST_F(AnalysisTest, ReadingsAreRepairedWhereAFormatsCheckSettlesThem) {
  const std::u16string asRead = u"export T=ghp dGlMoiyrlfxXlrTnyFf3vA7NUtFOY64WuYlz";
  auto line = lineWithSymbolBoxes(asRead, {0.1, 0.5, 0.5, 0.1});
  // The engine sets no symbol for a space it puts in.
  line.top->symbols.erase(line.top->symbols.begin() + 12);
  recognizer_.observations = {line};
  const Analysis analysis = run(Options{});
  ASSERT_EQ(analysis.lines.size(), 1u);
  EXPECT_EQ(analysis.lines[0].text, "export T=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");
  ASSERT_EQ(analysis.sensitive.size(), 1u);
  EXPECT_EQ(analysis.sensitive[0].text, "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");
  EXPECT_EQ(analysis.sensitive[0].box, (Box{0.19, 0.4, 0.4, 0.1}));

  // A removed space takes its symbol with it and moves the later ones back.
  recognizer_.observations = {
      lineWithSymbolBoxes(u"T=ghp_dGlMoiyrlfxX1rTny Ff3vA7NUtFOY64WuYlz", {0.1, 0.5, 0.5, 0.1})};
  const Analysis joined = run(Options{});
  ASSERT_EQ(joined.sensitive.size(), 1u);
  EXPECT_EQ(joined.sensitive[0].text, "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");
  EXPECT_EQ(joined.sensitive[0].box, (Box{0.12, 0.4, 0.41, 0.1}));
}

}  // namespace
}  // namespace otter::vision
