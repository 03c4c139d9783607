// TRecorder's file: the header first, rows only when flushed, a gap as a row of its own, and a
// failed write that stops the recording with its reason.
#include "adcmonitor/Recorder.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace adc::monitor
