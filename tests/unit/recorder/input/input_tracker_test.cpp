#include "recorder/input/input_tracker.h"

#include <gtest/gtest.h>

namespace otter::recorder {
namespace {

using nlohmann::json;

// A monitor the test moves by hand.
class FakeMonitor : public platform::InputMonitor {
 public:
  std::optional<platform::PointerPosition> position = platform::PointerPosition{0, 0};
  std::optional<platform::CursorShape> cursor;
  platform::CursorSignatures signatures{platform::CursorShape{4, 9, 9, 18},
                                        platform::CursorShape{6, 1, 20, 22}};

  std::optional<platform::PointerPosition> pointer() override { return position; }
  std::optional<platform::CursorShape> currentCursor() override { return cursor; }
  platform::CursorSignatures cursorSignatures() override { return signatures; }
  bool pointerVisible = true;
  bool seesKeys() const override { return true; }
  bool seesPointer() const override { return pointerVisible; }
  void start(platform::MainLoop&, platform::InputEvents) override {}
  void stop() override {}
};

struct Harness {
  FakeMonitor monitor;
  double clock = 100.0;
  std::optional<platform::Rect> provided;
  InputTracker tracker;

  explicit Harness(platform::Rect bounds = {100, 50, 800, 400}, bool withProvider = false)
      : tracker(bounds, withProvider ? TrackedBoundsProvider([this] { return provided; }) : nullptr,
                monitor, [this] { return clock; }) {}

  void at(double t) { clock = t; }
  void pointerAt(double x, double y) { monitor.position = platform::PointerPosition{x, y}; }
};

TEST(InputTracker, RoundsToFourDecimalsWithHalvesAwayFromZero) {
  EXPECT_EQ(roundTo4(0.00025), 0.0003);
  EXPECT_EQ(roundTo4(-0.00025), -0.0003);
  EXPECT_EQ(roundTo4(0.12344), 0.1234);
  EXPECT_EQ(roundTo4(1.0), 1.0);
}

TEST(InputTracker, PositionsAreRelativeToTheRegionAndNotClamped) {
  Harness h;
  h.pointerAt(500, 250);
  h.tracker.tick();
  h.pointerAt(50, 25);  // left of and above the region
  h.tracker.tick();
  h.pointerAt(1000, 500);  // right of and below it
  h.tracker.tick();
  const json events = h.tracker.exportEvents(100.0, 101.0);
  EXPECT_EQ(events["cursor"], json::parse("[[0,0.5,0.5],[0,-0.0625,-0.0625],[0,1.125,1.125]]"));
}

TEST(InputTracker, AFollowedRegionIsReadEverySixthTickAndAZeroWidthIsIgnored) {
  Harness h({0, 0, 100, 100}, true);
  h.pointerAt(50, 50);
  h.provided = platform::Rect{50, 50, 100, 100};
  for (int i = 0; i < 6; ++i) h.tracker.tick();  // the sixth reads the provider
  h.provided = platform::Rect{0, 0, 0, 100};     // unreadable width: kept out
  for (int i = 0; i < 7; ++i) h.tracker.tick();
  const json cursor = h.tracker.exportEvents(100.0, 101.0)["cursor"];
  ASSERT_EQ(cursor.size(), 13u);
  EXPECT_EQ(cursor[5], json::parse("[0,0.5,0.5]")) << "the new bounds apply from the next sample";
  EXPECT_EQ(cursor[6], json::parse("[0,0,0]"));
  EXPECT_EQ(cursor[12], json::parse("[0,0,0]"));
}

TEST(InputTracker, CursorKindsAreClassifiedEveryThirdTickAndOnlyChangesKept) {
  Harness h;
  const auto ticks = [&](int n) {
    for (int i = 0; i < n; ++i) {
      h.clock += 1.0 / 60;
      h.tracker.tick();
    }
  };
  h.monitor.cursor.reset();
  ticks(3);  // no readable cursor: arrow, always recorded first
  h.monitor.cursor = platform::CursorShape{4.3, 9.2, 9, 18};  // the I-beam within 0.5
  ticks(3);
  ticks(3);  // unchanged: nothing
  h.monitor.cursor = platform::CursorShape{6, 1, 20, 22};
  ticks(3);
  h.monitor.cursor = platform::CursorShape{6, 1, 20, 23};  // one pixel taller: some other cursor
  ticks(3);

  const json kinds = h.tracker.exportEvents(100.0, 200.0)["cursorKinds"];
  ASSERT_EQ(kinds.size(), 4u);
  EXPECT_EQ(kinds[0][1], "arrow");
  EXPECT_EQ(kinds[1][1], "text");
  EXPECT_EQ(kinds[2][1], "pointer");
  EXPECT_EQ(kinds[3][1], "arrow");
  EXPECT_EQ(kinds[0][0], 0.05);
}

TEST(InputTracker, AShapeMatchingBothSignaturesIsText) {
  FakeMonitor monitor;
  monitor.signatures.pointer = monitor.signatures.text;
  monitor.cursor = monitor.signatures.text;
  InputTracker tracker({0, 0, 10, 10}, nullptr, monitor, [] { return 1.0; });
  for (int i = 0; i < 3; ++i) tracker.tick();
  EXPECT_EQ(tracker.exportEvents(1.0, 2.0)["cursorKinds"], json::parse(R"([[0,"text"]])"));
}

TEST(InputTracker, AReleaseClosesTheNewestOpenPressOfItsButton) {
  Harness h;
  h.pointerAt(500, 250);
  h.at(100.1);
  h.tracker.mouseDown(0);
  h.at(100.2);
  h.tracker.mouseDown(0);
  h.at(100.25);
  h.tracker.mouseDown(1);
  h.at(100.3);
  h.tracker.mouseUp(1);  // the right button does not close a left press
  h.at(100.4);
  h.tracker.mouseUp(0);
  h.at(100.5);
  h.tracker.mouseUp(2);  // nothing open: ignored
  const json clicks = h.tracker.exportEvents(100.0, 101.0)["clicks"];
  EXPECT_EQ(clicks, json::parse(R"([
    {"t":0.1,"x":0.5,"y":0.5,"button":0},
    {"t":0.2,"x":0.5,"y":0.5,"button":0,"up":0.4},
    {"t":0.25,"x":0.5,"y":0.5,"button":1,"up":0.3}])"));
}

TEST(InputTracker, HeldKeysCountEveryRepeatButMakeOneShortcut) {
  Harness h;
  platform::KeyPress save;
  save.position = 1;
  save.modifiers.control = true;
  h.at(100.5);
  h.tracker.keyDown(save);
  save.repeat = true;
  h.at(100.55);
  h.tracker.keyDown(save);
  h.at(100.6);
  h.tracker.keyDown(save);
  const json events = h.tracker.exportEvents(100.0, 101.0);
  EXPECT_EQ(events["keys"], json::parse("[0.5,0.55,0.6]"));
  EXPECT_EQ(events["shortcuts"], json::parse(R"([{"t":0.5,"keys":["⌃","S"]}])"));
}

TEST(InputTracker, TheExportKeepsItsWindows) {
  Harness h;
  h.pointerAt(100, 50);
  h.monitor.cursor.reset();
  const auto sampleAt = [&](double t) {
    h.at(t);
    h.tracker.tick();
  };
  sampleAt(99.8);   // 0.2 s before t0: out
  sampleAt(99.95);  // 0.05 s before: in, at -0.05
  sampleAt(99.97);  // the third tick classifies: a kind before t0 gets time 0
  sampleAt(101.0);
  sampleAt(102.5);  // after the end: out
  h.at(99.99);
  h.tracker.mouseDown(0);  // pressed before t0, released after it: out
  h.at(100.0);
  h.tracker.mouseDown(1);  // exactly at t0
  h.at(100.5);
  h.tracker.mouseUp(0);
  h.at(103.0);
  h.tracker.mouseUp(1);  // released after the end: keeps its "up"
  h.at(99.9);
  h.tracker.keyDown({});
  h.at(100.7);
  h.tracker.keyDown({});
  h.at(102.1);
  h.tracker.keyDown({});
  h.monitor.cursor = h.monitor.signatures.text;
  for (int i = 0; i < 3; ++i) sampleAt(103.0);  // a kind after the end is still exported
  const json events = h.tracker.exportEvents(100.0, 102.0);
  EXPECT_EQ(events["cursor"], json::parse("[[-0.05,0,0],[-0.03,0,0],[1,0,0]]"));
  EXPECT_EQ(events["clicks"], json::parse(R"([{"t":0,"x":0,"y":0,"button":1,"up":3}])"));
  EXPECT_EQ(events["keys"], json::parse("[0.7]"));
  EXPECT_EQ(events["cursorKinds"], json::parse(R"([[0,"arrow"],[3,"text"]])"));
  EXPECT_EQ(events.size(), 5u);
}

TEST(InputTracker, ATrackerWithoutRecordsExportsFiveEmptyLists) {
  Harness h;
  EXPECT_EQ(h.tracker.exportEvents(1, 2),
            json::parse(R"({"cursor":[],"clicks":[],"keys":[],"cursorKinds":[],"shortcuts":[]})"));
}

TEST(InputTracker, LiveFlushesSendEachRecordOnceAndReleasesLater) {
  Harness h;
  h.pointerAt(500, 250);
  h.at(99.95);
  h.tracker.tick();
  h.at(99.99);
  h.tracker.mouseDown(0);  // before t0: never sent
  h.at(100.1);
  h.tracker.mouseDown(0);  // sent open, released later
  h.at(100.15);
  h.tracker.mouseDown(1);
  h.at(100.2);
  h.tracker.mouseUp(1);  // released before its first flush: "up" inside the click

  const json first = *h.tracker.liveFlush(100.0);
  EXPECT_EQ(first["cursor"], json::parse("[[-0.05,0.5,0.5]]"));
  EXPECT_EQ(first["clicks"], json::parse(R"([
      {"i":1,"t":0.1,"x":0.5,"y":0.5,"button":0},
      {"i":2,"t":0.15,"x":0.5,"y":0.5,"button":1,"up":0.2}])"));
  EXPECT_EQ(first["ups"], json::array());
  EXPECT_EQ(first.size(), 6u);

  EXPECT_FALSE(h.tracker.liveFlush(100.0)) << "nothing new, no event";

  h.at(100.3);
  h.tracker.mouseUp(0);  // closes click 1 (click 0 stays open and is never sent)
  const json second = *h.tracker.liveFlush(100.0);
  EXPECT_EQ(second["ups"], json::parse("[[1,0.3]]"));
  for (const char* key : {"cursor", "clicks", "keys", "shortcuts", "cursorKinds"})
    EXPECT_EQ(second[key], json::array()) << key;

  h.at(100.4);
  h.tracker.mouseUp(0);  // the older press, never sent: nothing live
  EXPECT_FALSE(h.tracker.liveFlush(100.0));
  // events.json holds everything in range whatever was sent live.
  EXPECT_EQ(h.tracker.exportEvents(100.0, 101.0)["clicks"].size(), 2u);
}

TEST(InputTracker, OpenClicksReleasedInReverseAreReportedInTheOrderSent) {
  Harness h;
  h.at(100.1);
  h.tracker.mouseDown(0);
  h.at(100.2);
  h.tracker.mouseDown(1);
  ASSERT_TRUE(h.tracker.liveFlush(100.0));
  h.at(100.3);
  h.tracker.mouseUp(1);
  h.at(100.4);
  h.tracker.mouseUp(0);
  EXPECT_EQ((*h.tracker.liveFlush(100.0))["ups"], json::parse("[[0,0.4],[1,0.3]]"));
}

TEST(InputTracker, APointerThatCannotBeSeenGivesNoSamplesKindsOrClicksButKeys) {
  FakeMonitor monitor;
  monitor.pointerVisible = false;
  monitor.position.reset();
  double clock = 5.0;
  InputTracker tracker({0, 0, 100, 100}, nullptr, monitor, [&clock] { return clock; });
  EXPECT_FALSE(tracker.seesPointer());
  for (int i = 0; i < 12; ++i) tracker.tick();
  tracker.mouseDown(0);
  tracker.mouseUp(0);
  platform::KeyPress press;
  press.position = 1;  // S
  press.modifiers.control = true;
  tracker.keyDown(press);
  EXPECT_EQ(tracker.exportEvents(0, 1000),
            json::parse(R"({"cursor":[],"clicks":[],"keys":[5],"cursorKinds":[],)"
                        R"("shortcuts":[{"t":5,"keys":["⌃","S"]}]})"));
}

TEST(InputTracker, NothingIsRecordedAfterStop) {
  Harness h;
  h.tracker.stop();
  h.tracker.tick();
  h.tracker.mouseDown(0);
  h.tracker.keyDown({});
  EXPECT_EQ(h.tracker.exportEvents(0, 1000),
            json::parse(R"({"cursor":[],"clicks":[],"keys":[],"cursorKinds":[],"shortcuts":[]})"));
}

}  // namespace
}  // namespace otter::recorder
