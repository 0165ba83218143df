#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "recorder/session/recorder.h"
#include "recorder_doubles.h"

namespace otter::recorder {
namespace {

using nlohmann::json;
using testing::RecorderHarness;
constexpr auto kComplete = platform::CaptureFrameStatus::complete;

json eventsFile(const RecorderHarness& run) {
  std::ifstream in(run.outDir() / "events.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str(), nullptr, false);
}

// Runs `work` on the main loop as the input monitor's events arrive, at host time `time`.
void onLoopAt(RecorderHarness& run, std::int64_t time, const std::function<void()>& work) {
  platform::MainLoop* loop = nullptr;
  {
    std::lock_guard lock(run.userInput->mutex);
    loop = run.userInput->loop;
  }
  ASSERT_NE(loop, nullptr) << "the tracker has not started";
  std::promise<void> done;
  loop->post([&] {
    run.clock = time;
    work();
    done.set_value();
  });
  done.get_future().wait();
}

void press(RecorderHarness& run, std::int64_t time, int button) {
  onLoopAt(run, time, [&] { run.userInput->events.buttonPressed(button); });
}
void release(RecorderHarness& run, std::int64_t time, int button) {
  onLoopAt(run, time, [&] { run.userInput->events.buttonReleased(button); });
}
void key(RecorderHarness& run, std::int64_t time, platform::KeyPress keyPress) {
  onLoopAt(run, time, [&] { run.userInput->events.keyPressed(keyPress); });
}

platform::KeyPress controlS() {
  platform::KeyPress p;
  p.position = 1;
  p.modifiers.control = true;
  p.characters = "s";
  return p;
}

TEST(RecorderInputTest, TheEventsFileHoldsTheInputOfTheRecording) {
  RecorderHarness run(Options::withMainDisplay(1));
  run.userInput->pointer = {320, 540};  // the display is 1280 x 720
  ASSERT_TRUE(run.startCapturing());
  EXPECT_EQ(run.userInput->starts, 1) << "the tracker starts with the capture";
  EXPECT_EQ(run.count("warning"), 0);

  press(run, 5'900'000'000, 0);  // before the first frame: not in the file
  run.stream->deliver(6'000'000'000, kComplete);
  press(run, 6'500'000'000, 0);
  release(run, 6'600'000'000, 0);
  key(run, 6'700'000'000, controlS());
  run.clock = 7'000'000'000;
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  run.joinTasks();
  EXPECT_EQ(run.userInput->stops, 1);

  const json events = eventsFile(run);
  EXPECT_EQ(events["clicks"], json::parse(R"([{"t":0.5,"x":0.25,"y":0.75,"button":0,"up":0.6}])"));
  EXPECT_EQ(events["keys"], json::parse("[0.7]"));
  EXPECT_EQ(events["shortcuts"], json::parse(R"([{"t":0.7,"keys":["⌃","S"]}])"));
  for (const json& sample : events["cursor"]) {
    EXPECT_EQ(sample[1], 0.25);
    EXPECT_EQ(sample[2], 0.75);
  }
  EXPECT_EQ(run.lastEvent("finished")->at("keyboardTracked"), true);
}

TEST(RecorderInputTest, KeysThatCannotBeSeenAreReportedAndTheRunGoesOn) {
  RecorderHarness run(Options::withMainDisplay(1));
  run.userInput->seesKeys = false;
  ASSERT_TRUE(run.startCapturing());
  const auto names = run.eventNames();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "warning") << "before prepared";
  EXPECT_EQ(run.lastEvent("warning")->at("message"), kKeysNotTracked);
  run.stream->deliver(6'000'000'000, kComplete);
  run.clock = 6'500'000'000;
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  EXPECT_EQ(run.lastEvent("finished")->at("keyboardTracked"), false);
}

TEST(RecorderInputTest, APointerTheDesktopDoesNotReportIsSaidBeforePreparedAndNotMadeUp) {
  RecorderHarness run(Options::withMainDisplay(1));
  run.userInput->seesPointer = false;
  ASSERT_TRUE(run.startCapturing());
  const auto names = run.eventNames();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "warning") << "before prepared";
  EXPECT_EQ(run.events().front().at("message"), kPointerNotTracked);
  run.stream->deliver(6'000'000'000, kComplete);
  run.clock = 6'500'000'000;
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  const json events = eventsFile(run);
  EXPECT_EQ(events["cursor"], json::array());
  EXPECT_EQ(events["cursorKinds"], json::array());
  EXPECT_EQ(run.lastEvent("finished")->at("keyboardTracked"), true);
}

TEST(RecorderInputTest, WithoutAnInputMonitorTheEventsFileIsEmpty) {
  RecorderHarness run(Options::withMainDisplay(1));
  run.userInput->available = false;
  ASSERT_TRUE(run.startCapturing());
  run.stream->deliver(6'000'000'000, kComplete);
  run.clock = 6'500'000'000;
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
  EXPECT_EQ(eventsFile(run), json::object());
  EXPECT_EQ(run.lastEvent("finished")->at("keyboardTracked"), false);
}

TEST(RecorderInputTest, AnArmedRunStartsTheTrackerAtRec) {
  Options options = Options::withMainDisplay(1);
  options.armed = true;
  RecorderHarness run(options);
  ASSERT_TRUE(run.startCapturing());
  EXPECT_EQ(run.userInput->starts, 0);
  run.input("rec");
  ASSERT_TRUE(run.waitForEvent("capturing", 2));
  EXPECT_EQ(run.userInput->starts, 1);
}

TEST(RecorderInputTest, ALiveRunSendsWhatIsNewEveryTwentiethOfASecond) {
  Options options = Options::withMainDisplay(1);
  options.live = true;
  RecorderHarness run(options);
  run.userInput->pointer = {640, 360};
  ASSERT_TRUE(run.startCapturing());
  press(run, 5'900'000'000, 0);  // before the first frame: never sent
  run.stream->deliver(6'000'000'000, kComplete);
  press(run, 6'200'000'000, 1);
  ASSERT_TRUE(run.waitForEvent("input"));
  json clicks = json::array();
  bool only = true;
  for (const Event& e : run.events()) {
    if (e.value("event", "") != "input") continue;
    only = only && e.size() == 7;
    for (const json& click : e["clicks"]) clicks.push_back(click);
  }
  EXPECT_TRUE(only) << "six lists and the event name";
  EXPECT_EQ(clicks, json::parse(R"([{"i":1,"t":0.2,"x":0.5,"y":0.5,"button":1}])"));
  run.clock = 6'500'000'000;
  run.requestStop();
  ASSERT_TRUE(run.waitForExit());
}

}  // namespace
}  // namespace otter::recorder
