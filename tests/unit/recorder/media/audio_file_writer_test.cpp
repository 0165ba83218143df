#include "recorder/media/audio_file_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace otter::recorder {
namespace {

namespace fs = std::filesystem;

struct TrackLog {
  std::vector<platform::AudioTrackSettings> created;
  std::vector<std::int64_t> appended;
  bool existedWhenCreated = false;
  int finishes = 0;
};

class FakeTrack : public platform::AudioTrackFile {
 public:
  explicit FakeTrack(TrackLog& log) : log_(log) {}
  bool isReadyForMoreMediaData() const override { return true; }
  bool append(const platform::AudioBuffer& buffer) override {
    log_.appended.push_back(buffer.presentationTime);
    return true;
  }
  void finishWriting() override { ++log_.finishes; }

 private:
  TrackLog& log_;
};

platform::AudioBuffer buffer(std::int64_t time, double rate = 48000, std::uint32_t channels = 2,
                             bool withFormat = true) {
  platform::AudioBuffer b;
  if (withFormat) b.format = platform::AudioFormat{rate, channels, true, 32, true};
  b.planes.push_back(std::vector<std::uint8_t>(480 * 4 * std::max<std::uint32_t>(channels, 1)));
  b.frameCount = 480;
  b.presentationTime = time;
  return b;
}

class AudioFileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("otter-audio-writer-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "system.m4a").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  AudioFileWriter writer(std::optional<platform::AudioTrackError> failWith = std::nullopt) {
    return AudioFileWriter(
        path_,
        [this, failWith](const std::string& path, const platform::AudioTrackSettings& settings)
            -> std::variant<std::unique_ptr<platform::AudioTrackFile>, platform::AudioTrackError> {
          log_.existedWhenCreated = fs::exists(path);
          log_.created.push_back(settings);
          std::ofstream(path) << "header";  // a real writer leaves a partial file behind
          if (failWith) return *failWith;
          return std::make_unique<FakeTrack>(log_);
        },
        [this](const Event& event) { warnings_.push_back(event); });
  }

  fs::path dir_;
  std::string path_;
  TrackLog log_;
  std::vector<Event> warnings_;
};

TEST(AudioFileSettingsTest, ChannelsAndBitRateFollowTheSource) {
  struct Case {
    std::uint32_t source;
    int channels;
    std::int64_t bitRate;
  };
  for (const Case& c :
       {Case{0, 1, 96000}, Case{1, 1, 96000}, Case{2, 2, 192000}, Case{6, 2, 192000}}) {
    EXPECT_EQ(audioFileChannels(c.source), c.channels) << c.source;
    EXPECT_EQ(audioFileBitRate(audioFileChannels(c.source)), c.bitRate) << c.source;
  }
}

TEST_F(AudioFileWriterTest, TheFirstBufferWithAFormatStartsTheFile) {
  std::ofstream(path_) << "an old recording";
  AudioFileWriter w = writer();
  platform::AudioBuffer empty = buffer(1);
  empty.frameCount = 0;
  w.append(empty);
  w.append(buffer(2, 48000, 2, false));  // no format yet: dropped, tried again next time
  EXPECT_TRUE(log_.created.empty());
  EXPECT_FALSE(w.firstPTS());

  w.append(buffer(3, 44100, 1));
  w.append(buffer(4, 44100, 1));
  ASSERT_EQ(log_.created.size(), 1u);
  EXPECT_FALSE(log_.existedWhenCreated) << "an earlier file is removed first";
  EXPECT_EQ(log_.created[0].sampleRate, 48000) << "the file is always 48 kHz";
  EXPECT_EQ(log_.created[0].channels, 1);
  EXPECT_EQ(log_.created[0].bitRate, 96000);
  EXPECT_EQ(log_.created[0].sourceFormat.sampleRate, 44100);
  EXPECT_EQ(w.firstPTS(), 3);
  EXPECT_EQ(log_.appended, (std::vector<std::int64_t>{3, 4}));
  w.finish();
  EXPECT_EQ(log_.finishes, 1);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(AudioFileWriterTest, AFailedSetUpWarnsOnceRemovesTheFileAndDropsTheRest) {
  struct Case {
    platform::AudioTrackError error;
    std::string reason;
  };
  using Stage = platform::AudioTrackError::Stage;
  const auto error = [](Stage stage, std::optional<std::string> description) {
    platform::AudioTrackError e;
    e.stage = stage;
    e.description = std::move(description);
    return e;
  };
  std::vector<Case> cases;
  cases.push_back({error(Stage::create, "Permission denied"), "Permission denied"});
  cases.push_back({error(Stage::addInput, std::nullopt), "cannot add audio input"});
  cases.push_back({error(Stage::start, std::nullopt), "cannot start audio writer"});
  for (const Case& c : cases) {
    warnings_.clear();
    log_ = {};
    AudioFileWriter w = writer(c.error);
    w.append(buffer(10, 44100, 2));
    w.append(buffer(11, 44100, 2));
    ASSERT_EQ(warnings_.size(), 1u) << c.reason;
    EXPECT_EQ(warnings_[0], (Event{{"event", "warning"},
                                   {"message", "audio writer (44100Hz, 2ch): " + c.reason}}));
    EXPECT_EQ(log_.created.size(), 1u) << "no second attempt";
    EXPECT_FALSE(fs::exists(path_)) << "no file remains";
    EXPECT_TRUE(w.failed());
    EXPECT_FALSE(w.firstPTS());
    w.finish();
  }
}

TEST_F(AudioFileWriterTest, TheWarningShowsTheRateWithoutItsFraction) {
  AudioFileWriter w =
      writer(platform::AudioTrackError{platform::AudioTrackError::Stage::start, "header"});
  w.append(buffer(1, 44100.9, 6));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0]["message"], "audio writer (44100Hz, 6ch): header");
}

TEST_F(AudioFileWriterTest, AWriterThatNeverGotABufferMakesNoFile) {
  AudioFileWriter w = writer();
  w.finish();
  EXPECT_FALSE(w.firstPTS());
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_TRUE(log_.created.empty());
}

TEST_F(AudioFileWriterTest, AFileThatCanNoLongerBeWrittenIsReportedAtOnce) {
  AudioFileWriter track = writer();
  track.append(buffer(1'000'000'000));
  ASSERT_EQ(log_.created.size(), 1u);
  ASSERT_TRUE(log_.created[0].writeFailed);
  log_.created[0].writeFailed("No space left on device");
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0],
            (Event{{"event", "warning"},
                   {"message", "파일을 쓸 수 없습니다: system.m4a (No space left on device)"}}));
}

}  // namespace
}  // namespace otter::recorder
