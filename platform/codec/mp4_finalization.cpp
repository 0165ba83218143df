#include "platform/codec/mp4_finalization.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace otter::platform::mp4 {

using namespace ffmpeg;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<bool> fragmentedWriting{true};
std::mutex finishingHookMutex;
FinishingWriteHook finishingHook;

// Asks a test's hook whether finishing goes on to its write number `write`.
bool writeAllowed(int write) {
  FinishingWriteHook hook;
  {
    std::lock_guard lock(finishingHookMutex);
    hook = finishingHook;
  }
  return !hook || hook(write);
}

// frag_custom: fragments are cut where this file says, not by the muxer. empty_moov: the header
// holds no samples, so that it can be written first. default_base_moof: sample offsets are
// relative to each moof. skip_trailer: no mfra index, which the finished file would not need.
constexpr const char* kFragmentFlags = "frag_custom+empty_moov+default_base_moof+skip_trailer";
// The longest a fragment waits, in timeline and in wall time; also the least time between two
// fdatasync calls.
constexpr std::chrono::seconds kFragmentInterval{1};
// The non-fragmented muxer's own header (ftyp, free, mdat) lies well within this.
constexpr std::int64_t kHeadBytes = 4096;
constexpr std::size_t kSinkBuffer = 64 * 1024;
// The finished file's mdat header: size 1, type, 64-bit size.
constexpr std::int64_t kMdatHeader = 16;
// The head is rewritten within this, which a disk writes whole or not at all.
constexpr std::int64_t kSector = 512;

// Where the non-fragmented muxer writes: nothing is kept but its header and, once asked for, what
// it writes from a position on (its movie header).
struct Sink {
  std::int64_t position = 0;
  std::int64_t captureFrom = std::numeric_limits<std::int64_t>::max();
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> tail;
};

void copyInto(std::vector<std::uint8_t>& to, std::int64_t at, const std::uint8_t* from,
              std::int64_t size) {
  const auto end = static_cast<std::size_t>(at + size);
  if (to.size() < end) to.resize(end);
  std::memcpy(to.data() + at, from, static_cast<std::size_t>(size));
}

int sinkWrite(void* opaque, std::uint8_t* data, int size) {
  Sink& sink = *static_cast<Sink*>(opaque);
  const std::int64_t start = sink.position;
  const std::int64_t end = start + size;
  if (start < kHeadBytes) copyInto(sink.head, start, data, std::min(end, kHeadBytes) - start);
  if (end > sink.captureFrom) {
    const std::int64_t from = std::max(start, sink.captureFrom);
    copyInto(sink.tail, from - sink.captureFrom, data + (from - start), end - from);
  }
  sink.position = end;
  return size;
}

std::int64_t sinkSeek(void* opaque, std::int64_t offset, int whence) {
  Sink& sink = *static_cast<Sink*>(opaque);
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      sink.position = offset;
      return sink.position;
    case SEEK_CUR:
      sink.position += offset;
      return sink.position;
    default:  // its size or its end: unknown
      return AVERROR(ENOSYS);
  }
}

struct SinkIoFree {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
using SinkIoPtr = std::unique_ptr<AVIOContext, SinkIoFree>;

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint64_t be64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4);
}

void putBe32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void putBe64(std::uint8_t* p, std::uint64_t value) {
  putBe32(p, static_cast<std::uint32_t>(value >> 32));
  putBe32(p + 4, static_cast<std::uint32_t>(value));
}

struct BoxHeader {
  std::int64_t size = 0;  // the whole box
  std::int64_t headerSize = 0;
  std::array<char, 4> type{};
  bool is(const char* name) const { return std::memcmp(type.data(), name, 4) == 0; }
};

std::optional<BoxHeader> readBoxHeader(int fd, std::int64_t at) {
  std::uint8_t bytes[16];
  if (pread(fd, bytes, 8, at) != 8) return std::nullopt;
  BoxHeader box;
  box.size = be32(bytes);
  box.headerSize = 8;
  std::memcpy(box.type.data(), bytes + 4, 4);
  if (box.size == 1) {
    if (pread(fd, bytes + 8, 8, at + 8) != 8) return std::nullopt;
    box.size = static_cast<std::int64_t>(be64(bytes + 8));
    box.headerSize = 16;
  }
  if (box.size < box.headerSize) return std::nullopt;
  return box;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size, std::int64_t at) {
  while (size > 0) {
    const ssize_t written = pwrite(fd, data, size, at);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
    at += written;
  }
  return true;
}

int systemError() {
  return AVERROR(errno ? errno : EIO);
}

}  // namespace

void setFragmentedWriting(bool on) {
  fragmentedWriting = on;
}

void setFinishingWriteHook(FinishingWriteHook hook) {
  std::lock_guard lock(finishingHookMutex);
  finishingHook = std::move(hook);
}

struct RecordingOutput::State {
  ~State() {
    // The sink is not a file: the muxer must not close it as one.
    if (classic) classic->pb = nullptr;
    if (fd >= 0) close(fd);
  }

  // Records the first failure and tells about it once.
  int fail(int error) {
    if (!error_) {
      error_ = error;
      if (writeFailed) writeFailed(describe(error));
    }
    return error;
  }

  // Finishing, the sync is left to the movie header that follows.
  int flush(bool finishing = false);
  int finalize(std::int64_t end);

  OutputPtr file;
  bool fragmented = false;
  WriteFailedHandler writeFailed;
  int error_ = 0;

  // Fragmented only: the non-fragmented muxer, the file reopened and where its header ends.
  Sink sink;
  SinkIoPtr sinkIo;
  OutputPtr classic;
  int fd = -1;
  std::int64_t headerEnd = 0;
  // Packets in the current fragment, for the non-fragmented muxer once their place is known.
  std::vector<PacketPtr> pending;
  std::size_t pendingCount = 0;
  std::int64_t pendingStart = 0;
  std::int64_t pendingEnd = 0;
  std::int64_t fragmentTicks = 0;  // kFragmentInterval in the stream's time base
  Clock::time_point lastFlush;
  Clock::time_point lastSync;
  // Set when the fragments are not laid out as expected; the file is then left fragmented.
  bool inconsistent = false;
};

// Cuts a fragment, then tells the non-fragmented muxer where its packets landed: right behind
// the fragment's moof and mdat header, in order.
int RecordingOutput::State::flush(bool finishing) {
  AVIOContext* pb = file->pb;
  const std::int64_t before = avio_tell(pb);
  int result = av_write_frame(file.get(), nullptr);
  if (result >= 0) {
    avio_flush(pb);
    result = pb->error;
  }
  if (result < 0) return fail(result);
  const std::int64_t after = avio_tell(pb);
  const Clock::time_point now = Clock::now();
  lastFlush = now;
  if (pendingCount == 0) return 0;

  const auto moof = readBoxHeader(fd, before);
  const auto mdat = moof ? readBoxHeader(fd, before + moof->size) : std::nullopt;
  if (!moof || !moof->is("moof") || !mdat || !mdat->is("mdat")) inconsistent = true;
  if (!inconsistent) avio_seek(classic->pb, before + moof->size + mdat->headerSize, SEEK_SET);
  for (std::size_t i = 0; i < pendingCount; ++i) {
    if (!inconsistent && av_write_frame(classic.get(), pending[i].get()) < 0) inconsistent = true;
    av_packet_unref(pending[i].get());
  }
  pendingCount = 0;
  if (!inconsistent && avio_tell(classic->pb) != after) inconsistent = true;

  // At most once a second: what is flushed survives a power cut, without a disk wait per
  // fragment.
  if (!finishing && now - lastSync >= kFragmentInterval) {
    lastSync = now;
    fdatasync(fd);
  }
  return 0;
}

std::variant<std::unique_ptr<RecordingOutput>, int> RecordingOutput::start(
    OutputPtr output, const std::string& path, WriteFailedHandler writeFailed) {
  auto state = std::make_unique<State>();
  state->writeFailed = std::move(writeFailed);
  state->fragmented = fragmentedWriting;
  if (!state->fragmented) {
    const int result = avformat_write_header(output.get(), nullptr);
    if (result < 0) return result;
    state->file = std::move(output);
    return std::unique_ptr<RecordingOutput>(new RecordingOutput(std::move(state)));
  }

  // The non-fragmented muxer: the same format, streams and options.
  AVFormatContext* raw = nullptr;
  int result = avformat_alloc_output_context2(&raw, output->oformat, nullptr, nullptr);
  if (result < 0) return result;
  state->classic.reset(raw);
  for (unsigned i = 0; i < output->nb_streams; ++i) {
    AVStream* stream = avformat_new_stream(state->classic.get(), nullptr);
    if (!stream) return AVERROR(ENOMEM);
    result = avcodec_parameters_copy(stream->codecpar, output->streams[i]->codecpar);
    if (result < 0) return result;
    stream->time_base = output->streams[i]->time_base;
  }
  result = av_opt_copy(state->classic->priv_data, output->priv_data);
  if (result < 0) return result;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kSinkBuffer));
  if (!buffer) return AVERROR(ENOMEM);
  state->sinkIo.reset(
      avio_alloc_context(buffer, kSinkBuffer, 1, &state->sink, nullptr, sinkWrite, sinkSeek));
  if (!state->sinkIo) {
    av_free(buffer);
    return AVERROR(ENOMEM);
  }
  state->classic->pb = state->sinkIo.get();

  result = av_opt_set(output->priv_data, "movflags", kFragmentFlags, 0);
  if (result >= 0) result = avformat_write_header(state->classic.get(), nullptr);
  if (result >= 0) result = avformat_write_header(output.get(), nullptr);
  if (result < 0) return result;
  avio_flush(output->pb);
  if (output->pb->error < 0) return output->pb->error;
  // Both muxers time packets alike, or the index would not match the fragments.
  for (unsigned i = 0; i < output->nb_streams; ++i)
    if (av_cmp_q(output->streams[i]->time_base, state->classic->streams[i]->time_base) != 0)
      return AVERROR_BUG;
  state->fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (state->fd < 0) return systemError();
  state->headerEnd = avio_tell(output->pb);
  state->fragmentTicks =
      av_rescale_q(kFragmentInterval.count(), {1, 1}, output->streams[0]->time_base);
  state->lastFlush = state->lastSync = Clock::now();
  state->file = std::move(output);
  return std::unique_ptr<RecordingOutput>(new RecordingOutput(std::move(state)));
}

RecordingOutput::RecordingOutput(std::unique_ptr<State> state) : state_(std::move(state)) {}

RecordingOutput::~RecordingOutput() = default;

AVStream* RecordingOutput::stream() const {
  return state_->file->streams[0];
}

int RecordingOutput::write(AVPacket* packet) {
  State& s = *state_;
  if (s.error_) {
    av_packet_unref(packet);
    return s.error_;
  }
  if (!s.fragmented) {
    const int result = av_interleaved_write_frame(s.file.get(), packet);
    return result < 0 ? s.fail(result) : 0;
  }
  if (s.pendingCount == s.pending.size()) {
    s.pending.emplace_back(av_packet_alloc());
    if (!s.pending.back()) {
      s.pending.pop_back();
      av_packet_unref(packet);
      return AVERROR(ENOMEM);
    }
  }
  AVPacket* copy = s.pending[s.pendingCount].get();
  int result = av_packet_ref(copy, packet);
  if (result < 0) {
    av_packet_unref(packet);
    return result;
  }
  ++s.pendingCount;
  if (s.pendingCount == 1) s.pendingStart = s.pendingEnd = packet->dts;
  s.pendingEnd = std::max(s.pendingEnd, packet->dts + packet->duration);
  result = av_write_frame(s.file.get(), packet);
  av_packet_unref(packet);
  if (result < 0) return s.fail(result);
  if (s.pendingEnd - s.pendingStart >= s.fragmentTicks ||
      Clock::now() - s.lastFlush >= kFragmentInterval)
    return s.flush();
  return 0;
}

int RecordingOutput::flushIfDue() {
  State& s = *state_;
  if (!s.fragmented || s.error_ || s.pendingCount == 0) return s.error_;
  if (Clock::now() - s.lastFlush < kFragmentInterval) return 0;
  return s.flush();
}

Clock::time_point RecordingOutput::nextFlush() const {
  const State& s = *state_;
  if (!s.fragmented || s.error_ || s.pendingCount == 0) return Clock::time_point::max();
  return s.lastFlush + kFragmentInterval;
}

int RecordingOutput::finish() {
  State& s = *state_;
  int result = s.error_;
  if (s.fragmented && !result) result = s.flush(true);
  if (!result) {
    // Fragmented, with skip_trailer, the trailer adds nothing: the last fragment is flushed.
    result = av_write_trailer(s.file.get());
    if (result < 0) s.fail(result);
  }
  if (s.file->pb) avio_flush(s.file->pb);
  const std::int64_t end = s.file->pb ? avio_tell(s.file->pb) : 0;
  if (!result && s.file->pb && s.file->pb->error < 0) result = s.fail(s.file->pb->error);
  const int closed = avio_closep(&s.file->pb);
  if (!result && closed < 0) result = s.fail(closed);
  if (result < 0 || !s.fragmented) return result;
  if (s.inconsistent) return AVERROR_BUG;
  result = s.finalize(end);
  return result < 0 ? s.fail(result) : 0;
}

// Appends the non-fragmented muxer's movie header at `end`, the end of the last fragment, then
// rewrites the head in one write: that muxer's ftyp, and behind it the header of one mdat box that
// runs up to the movie header. The fragmented header and the fragments become unreferenced bytes
// of that mdat, and the top level reads ftyp, mdat, moov, as the non-fragmented muxer lays it out.
int RecordingOutput::State::finalize(std::int64_t end) {
  sink.captureFrom = end;
  avio_seek(classic->pb, end, SEEK_SET);
  int result = av_write_trailer(classic.get());
  if (result < 0) return result;
  avio_flush(classic->pb);
  const std::vector<std::uint8_t>& moov = sink.tail;
  const std::vector<std::uint8_t>& head = sink.head;
  if (moov.size() < 8 || be32(moov.data()) != moov.size() || std::memcmp(&moov[4], "moov", 4))
    return AVERROR_BUG;
  if (head.size() < 8 || std::memcmp(&head[4], "ftyp", 4)) return AVERROR_BUG;
  const std::int64_t ftypSize = be32(head.data());
  const auto fileFtyp = readBoxHeader(fd, 0);
  const auto fileMoov = fileFtyp ? readBoxHeader(fd, fileFtyp->size) : std::nullopt;
  // The new head may only cover the fragmented header, never the media behind it.
  if (!fileMoov || !fileMoov->is("moov") || fileFtyp->size + fileMoov->size != headerEnd ||
      ftypSize + kMdatHeader > std::min(headerEnd, kSector) ||
      static_cast<std::int64_t>(head.size()) < ftypSize)
    return AVERROR_BUG;

  // The movie header is on the disk before anything points to it. Until the head is rewritten
  // the file reads as the fragmented one: readers take the first moov and skip a second.
  errno = 0;
  if (!writeAllowed(0)) return AVERROR_EXIT;
  if (!writeAll(fd, moov.data(), moov.size(), end) || fdatasync(fd) != 0) return systemError();

  // A few dozen bytes within the first sector: a crash leaves the file before or after them, and
  // both play. Not synced: the state before plays in full too, and the stop waits for one sync.
  std::vector<std::uint8_t> newHead(head.begin(), head.begin() + ftypSize);
  newHead.resize(ftypSize + kMdatHeader);
  std::uint8_t* mdat = &newHead[ftypSize];
  putBe32(mdat, 1);  // the size is in the 64 bits after the type
  std::memcpy(mdat + 4, "mdat", 4);
  putBe64(mdat + 8, static_cast<std::uint64_t>(end - ftypSize));
  if (!writeAllowed(1)) return AVERROR_EXIT;
  if (!writeAll(fd, newHead.data(), newHead.size(), 0)) return systemError();
  return 0;
}

}  // namespace otter::platform::mp4
