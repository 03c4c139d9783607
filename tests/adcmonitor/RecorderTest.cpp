// TRecorder's file: the header first, rows only when flushed, a gap as a row of its own, a
// failed write that stops the recording with its reason and leaves whole rows, and a writer
// that cannot keep up, which makes the reading side wait and loses nothing.
#include "adcmonitor/Recorder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "decoder/Reading.h"

namespace adc::monitor {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class RecorderTest : public ::testing::Test {
 protected:
  // The decoded line, as the core hands it to the recorder.
  TReadingView Decoded(std::string_view line, TConversionMode mode) {
    return DecodeReadingInto(line, mode, buffer_);
  }
  TReadingBuffer buffer_;

  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
    dir_ = std::filesystem::temp_directory_path() /
           ("adcmonitor-recorder-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  // 2026-12-22T09:14:03.512 UTC
  const TTime time_ = TTime{} + std::chrono::milliseconds(1797930843512);
  std::filesystem::path dir_;
};

TEST_F(RecorderTest, RowsReachTheFileWhenFlushedAndAGapIsARowWithoutLine) {
  TRecorder recorder;
  const std::string path = Path("a.csv");
  ASSERT_EQ(recorder.Start(path), "");
  recorder.Record(time_, "#ADC,1,0271", Decoded("#ADC,1,0271", cmTemperature));
  EXPECT_EQ(ReadFile(path), "") << "nothing written before the flush";
  ASSERT_TRUE(recorder.Flush());
  recorder.Gap(time_ + std::chrono::milliseconds(1), "port lost: end of input");
  recorder.Record(time_ + std::chrono::seconds(2), "#ADC,1,abc",
                  Decoded("#ADC,1,abc", cmTemperature));
  recorder.Stop();
  EXPECT_EQ(ReadFile(path),
            "time,line,type,channel,answer,error\r\n"
            "2026-12-22T09:14:03.512+00:00,1,ADC,1,14.426 C,\r\n"
            "2026-12-22T09:14:03.513+00:00,,,,,port lost: end of input\r\n"
            "2026-12-22T09:14:05.512+00:00,2,ADC,1,,'abc' is not a valid integer value\r\n");
  EXPECT_EQ(recorder.RowCount(), 2u);
  EXPECT_EQ(recorder.Failure(), "");
}

TEST_F(RecorderTest, AFileThatCannotBeMadeIsRefused) {
  TRecorder recorder;
  EXPECT_EQ(recorder.Start(Path("no/such/dir.csv")), "No such file or directory");
  EXPECT_FALSE(recorder.Recording());
}

TEST_F(RecorderTest, AFullDiskStopsTheRecordingWithItsReason) {
  TRecorder recorder;
  ASSERT_EQ(recorder.Start("/dev/full"), "");
  recorder.Record(time_, "#ADC,1,1", Decoded("#ADC,1,1", cmRaw));
  EXPECT_FALSE(recorder.Drain());
  EXPECT_FALSE(recorder.Flush());
  EXPECT_FALSE(recorder.Recording());
  EXPECT_EQ(recorder.Failure(), "No space left on device");
  // Later lines are taken and dropped, not written or kept.
  recorder.Record(time_, "#ADC,1,1", Decoded("#ADC,1,1", cmRaw));
  EXPECT_FALSE(recorder.Flush());
}

TEST_F(RecorderTest, ARemovedFileStopsTheRecording) {
  TRecorder recorder;
  const std::string path = Path("gone.csv");
  ASSERT_EQ(recorder.Start(path), "");
  ASSERT_TRUE(recorder.Flush());
  std::filesystem::remove(path);
  recorder.Record(time_, "#ADC,1,1", Decoded("#ADC,1,1", cmRaw));
  EXPECT_FALSE(recorder.Drain());
  EXPECT_FALSE(recorder.Flush());
  EXPECT_FALSE(recorder.Recording());
  EXPECT_EQ(recorder.Failure(), "the file was removed or replaced");
}

TEST_F(RecorderTest, ALargeBacklogIsWrittenWithoutWaitingForTheTimer) {
  TRecorder recorder;
  const std::string path = Path("big.csv");
  ASSERT_EQ(recorder.Start(path), "");
  const TReadingView reading = Decoded("#ADC,1,0271", cmRaw);
  // Every row is longer than 20 bytes, so these hold more than kFlushBytes.
  for (std::size_t i = 0; i < TRecorder::kFlushBytes / 20; ++i) {
    recorder.Record(time_, "#ADC,1,0271", reading);
  }
  // Handed to the writer as they came: waiting for it writes them without a Flush.
  std::uintmax_t size = 0;
  for (int i = 0; i < 1000 && size < TRecorder::kFlushBytes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    size = std::filesystem::file_size(path);
  }
  EXPECT_GE(std::filesystem::file_size(path), TRecorder::kFlushBytes);
}

// A file that may grow to only so many bytes, as on a disk that is full: the write that
// crosses the limit is cut short in the middle of a row (RLIMIT_FSIZE, with SIGXFSZ ignored,
// fails it with EFBIG after the bytes below the limit).
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit before_{};
  sighandler_t oldHandler_ = SIG_DFL;
};

TEST_F(RecorderTest, AWriteCutShortLeavesTheFileEndingWithAWholeRow) {
  const std::string path = Path("full.csv");
  TRecorder recorder;
  ASSERT_EQ(recorder.Start(path), "");
  const TReadingView reading = Decoded("#ADC,1,0271", cmTemperature);
  {
    // The limit falls inside the rows of the second hand-over.
    const TFileSizeLimit limit(6000);
    for (int i = 0; i < 100; ++i) recorder.Record(time_, "#ADC,1,0271", reading);
    ASSERT_TRUE(recorder.Drain());
    for (int i = 0; i < 100; ++i) recorder.Record(time_, "#ADC,1,0271", reading);
    EXPECT_FALSE(recorder.Drain());
  }
  EXPECT_EQ(recorder.Failure(), "File too large");
  recorder.Stop();
  const std::string text = ReadFile(path);
  ASSERT_FALSE(text.empty());
  EXPECT_LE(text.size(), 6000u);
  EXPECT_TRUE(text.ends_with(",100,ADC,1,14.426 C,\r\n")) << text.substr(text.size() - 40);
  // The header and the rows of the first hand-over, every one whole.
  std::size_t rows = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos;
       at = text.find("\r\n", at + 2)) {
    ++rows;
  }
  EXPECT_EQ(rows, 101u);
}

// The recording to a pipe whose reader waits: the writer blocks, the queue fills, the reading
// side is told to wait; once the reader reads, every row arrives.
TEST_F(RecorderTest, AWriterThatCannotKeepUpHasTheReadingSideWaitAndLosesNothing) {
  const std::string path = Path("slow.csv");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::atomic<bool> read = false;
  std::string received;
  std::thread reader([&] {
    std::ifstream pipe(path, std::ios::binary);
    while (!read) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ostringstream text;
    text << pipe.rdbuf();
    received = text.str();
  });
  TRecorder recorder;
  ASSERT_EQ(recorder.Start(path), "");
  const TReadingView reading = Decoded("#ADC,1,0271", cmRaw);
  std::uint64_t rows = 0;
  while (!recorder.Backlogged() && rows < 10'000'000) {
    recorder.Record(time_, "#ADC,1,0271", reading);
    ++rows;
  }
  EXPECT_TRUE(recorder.Backlogged());
  EXPECT_TRUE(recorder.Recording());
  // What comes while it waits is kept too.
  for (int i = 0; i < 1000; ++i, ++rows) recorder.Record(time_, "#ADC,1,0271", reading);
  read = true;
  recorder.Stop();
  reader.join();
  EXPECT_EQ(recorder.Failure(), "");
  EXPECT_FALSE(recorder.Backlogged());
  std::uint64_t lines = 0;
  for (const char c : received) lines += c == '\n';
  EXPECT_EQ(lines, rows + 1);
  EXPECT_TRUE(received.ends_with("," + std::to_string(rows) + ",ADC,1,0271,\r\n"));
}

}  // namespace
}  // namespace adc::monitor
