// The shell inside a running toolkit, on a real X server with a window manager: the error box
// as the user meets it (and as the X framebuffer shows it), errors from every kind of handler,
// and the decimal separator re-read on the toolkit's locale announcement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QByteArray>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRect>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "adcreader/Application.h"
#include "adcreader/DecimalChar.h"
#include "adcreader/ErrorReport.h"
#include "adcreader/Unit1.h"
#include "decoder/Exceptions.h"

namespace {

// What a modal box showed; `seen` is false when none appeared before the deadline.
struct TBoxRecord {
  bool seen = false;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  Qt::WindowModality modality = Qt::NonModal;
  QWidget* owner = nullptr;
};

// Runs `trigger`, which opens modal boxes; records each box as it appears, runs `whileShown`
// on it and closes it with its first button. Gives up 10 s after the last box.
std::vector<TBoxRecord> RecordBoxes(const std::function<void()>& trigger,
                                    const std::function<void()>& whileShown = {}) {
  std::vector<TBoxRecord> boxes;
  QTimer timer;
  QElapsedTimer sinceLast;
  sinceLast.start();
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box->property("recorded").toBool()) {
      if (sinceLast.elapsed() > 10000) timer.stop();
      return;
    }
    box->setProperty("recorded", true);
    TBoxRecord record{true, box->windowTitle(),    box->text(),        box->icon(),
                      {},   box->windowModality(), box->parentWidget()};
    for (QAbstractButton* button : box->buttons()) record.buttons << button->text();
    boxes.push_back(record);
    if (whileShown) whileShown();
    sinceLast.restart();
    if (!box->buttons().isEmpty()) box->buttons().first()->click();
  });
  timer.start(20);
  trigger();
  timer.stop();
  return boxes;
}

// A picture of the whole X screen as xwd -root reads it, which is how screenshot and remote
// desktop tools see what the user sees: a window that never reached the screen is black there
// even when the toolkit has rendered it.
class TScreenPicture {
 public:
  // xwd's output: a header of 25 big-endian 32-bit fields, the window name, the colour map
  // (12 bytes per entry), then the pixels in the byte order that the header names.
  static std::optional<TScreenPicture> Take() {
    QProcess xwd;
    xwd.start(QStringLiteral("xwd"), {QStringLiteral("-root"), QStringLiteral("-silent")});
    if (!xwd.waitForFinished(10000) || xwd.exitCode() != 0) return std::nullopt;
    TScreenPicture picture;
    picture.data_ = xwd.readAllStandardOutput();
    if (picture.data_.size() < 100) return std::nullopt;
    const auto field = [&picture](int index) {
      std::uint32_t value = 0;
      for (int i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<std::uint8_t>(picture.data_[4 * index + i]);
      }
      return value;
    };
    const std::uint32_t headerSize = field(0);
    picture.width_ = static_cast<int>(field(4));
    picture.height_ = static_cast<int>(field(5));
    picture.lsbFirst_ = field(7) == 0;
    picture.bytesPerPixel_ = static_cast<int>(field(11) / 8);
    picture.bytesPerLine_ = static_cast<int>(field(12));
    picture.masks_ = {field(14), field(15), field(16)};
    picture.pixelsAt_ = static_cast<qsizetype>(headerSize) + 12 * static_cast<qsizetype>(field(19));
    const qsizetype needed = picture.pixelsAt_ + qsizetype{picture.bytesPerLine_} * picture.height_;
    if (field(1) != 7 || field(2) != 2 || picture.bytesPerPixel_ < 1 ||
        picture.bytesPerPixel_ > 4 || picture.data_.size() < needed) {
      return std::nullopt;  // not version 7 ZPixmap, or cut short
    }
    return picture;
  }

  // The mean of the red, green and blue levels (0 to 255) over the screen's part of `area`.
  double MeanBrightness(const QRect& area) const {
    const QRect inside = area & QRect(0, 0, width_, height_);
    double sum = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
      for (int x = inside.left(); x <= inside.right(); ++x) {
        const std::uint32_t pixel = Pixel(x, y);
        for (const std::uint32_t mask : masks_) {
          if (mask == 0) continue;
          sum +=
              255.0 * ((pixel & mask) >> std::countr_zero(mask)) / (mask >> std::countr_zero(mask));
        }
      }
    }
    const double samples = 3.0 * inside.width() * inside.height();
    return samples > 0 ? sum / samples : 0;
  }

 private:
  std::uint32_t Pixel(int x, int y) const {
    const qsizetype at = pixelsAt_ + qsizetype{y} * bytesPerLine_ + qsizetype{x} * bytesPerPixel_;
    std::uint32_t value = 0;
    for (int i = 0; i < bytesPerPixel_; ++i) {
      const auto byte =
          static_cast<std::uint8_t>(data_[at + (lsbFirst_ ? bytesPerPixel_ - 1 - i : i)]);
      value = value << 8 | byte;
    }
    return value;
  }

  QByteArray data_;
  int width_ = 0;
  int height_ = 0;
  bool lsbFirst_ = true;
  int bytesPerPixel_ = 0;
  int bytesPerLine_ = 0;
  std::array<std::uint32_t, 3> masks_{};
  qsizetype pixelsAt_ = 0;
};

// Where a window's client area lies on the screen, in the screen's own pixels.
QRect ScreenArea(const QWidget* window) {
  const qreal ratio = window->devicePixelRatioF();
  const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
  return QRect(qRound(area.x() * ratio), qRound(area.y() * ratio), qRound(area.width() * ratio),
               qRound(area.height() * ratio));
}

class ShellWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "app_shell_window_test";
    static char* argv[] = {name, nullptr};
    if (TApplication::Instance() == nullptr && std::getenv("DISPLAY") != nullptr) {
      app_ = new TApplication(argc, argv);
    }
  }

  void SetUp() override {
    if (TApplication::Instance() == nullptr) GTEST_SKIP() << "no X display to test on";
    form_ = std::make_unique<TForm1>();
    TApplication::Instance()->SetMainForm(form_.get());
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  }

  void TearDown() override {
    form_.reset();
    if (TApplication::Instance() != nullptr) TApplication::Instance()->SetMainForm(nullptr);
  }

  static inline TApplication* app_ = nullptr;
  std::unique_ptr<TForm1> form_;
};

TEST_F(ShellWindowTest, ErrorBoxIsTheStopBoxOverTheMainWindow) {
  form_->Edit3->setFocus();
  const auto boxes = RecordBoxes([] { ShowErrorBox("Why?"); });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, TApplication::Instance()->Title());
  EXPECT_EQ(boxes[0].title, "app_shell_window_test");
  EXPECT_EQ(boxes[0].text, "Why?.");
  EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes[0].buttons, QStringList{"OK"});
  EXPECT_EQ(boxes[0].modality, Qt::ApplicationModal);
  EXPECT_EQ(boxes[0].owner, form_.get());
  // Back in the main window, with the focus where it was.
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == form_.get(); }));
  EXPECT_EQ(QApplication::focusWidget(), form_->Edit3);
}

// The box lies wholly over the main window. Its face is a light grey; black (a mean near 0)
// means it never reached the screen. It is looked at for up to 5 s, a bound far beyond the
// milliseconds that painting takes.
TEST_F(ShellWindowTest, ErrorBoxOverTheMainWindowReachesTheScreen) {
  std::optional<double> boxBrightness;
  std::optional<double> formBrightness;
  RecordBoxes([] { ShowErrorBox("'abc' is not a valid integer value"); },
              [&] {
                QWidget* box = QApplication::activeModalWidget();
                if (box == nullptr || !QTest::qWaitForWindowExposed(box)) return;
                const QRect boxArea = ScreenArea(box);
                // The main window's strip left of the box, a part it does not cover.
                const QRect formArea = ScreenArea(form_.get());
                const QRect formStrip(formArea.left(), formArea.top(),
                                      boxArea.left() - formArea.left(), formArea.height());
                QElapsedTimer looking;
                looking.start();
                do {
                  QTest::qWait(100);
                  const auto picture = TScreenPicture::Take();
                  if (!picture) continue;
                  boxBrightness = picture->MeanBrightness(boxArea);
                  formBrightness = picture->MeanBrightness(formStrip);
                } while ((!boxBrightness || *boxBrightness < 64) && looking.elapsed() < 5000);
              });
  ASSERT_TRUE(boxBrightness.has_value()) << "no box, or xwd gave no picture";
  EXPECT_GT(*formBrightness, 64) << "the main window itself is not on the screen";
  EXPECT_GT(*boxBrightness, 64) << "the box's area is black on the screen";
}

// Every kind of error that leaves a connected handler ends in one box with its message.
struct ThrowRow {
  const char* why;
  std::function<void()> thrower;
  QString text;
};

class GuardedHandlerTest : public ShellWindowTest,
                           public ::testing::WithParamInterface<ThrowRow> {};

TEST_P(GuardedHandlerTest, ReportsTheErrorAndTheLoopGoesOn) {
  QPushButton button("throw", form_.get());
  // clicked(bool) passes an argument that the handler does not take.
  QObject::connect(&button, &QPushButton::clicked, Guarded(GetParam().thrower));
  const auto boxes = RecordBoxes([&] {
    for (int press = 0; press < 3; ++press) button.click();
  });
  ASSERT_EQ(boxes.size(), 3u) << "one box per press";
  for (const TBoxRecord& box : boxes) EXPECT_EQ(box.text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    ErrorKinds, GuardedHandlerTest,
    ::testing::Values(
        ThrowRow{"ConvertError",
                 [] { throw adc::EConvertError("'abc' is not a valid integer value"); },
                 "'abc' is not a valid integer value."},
        ThrowRow{"MathError", [] { throw adc::EZeroDivide(); }, "Floating point division by zero."},
        ThrowRow{"StandardException", [] { throw std::out_of_range("index 7"); }, "index 7."},
        ThrowRow{"AnythingElse", [] { throw 42; }, "Unknown error."}),
    [](const auto& row) { return std::string(row.param.why); });

// An event handler that is not a connected slot: only the application's notify() stands
// between its error and the toolkit's frames.
class TThrowingObject : public QObject {
 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) throw std::runtime_error("unguarded handler");
    return QObject::event(event);
  }
};

TEST_F(ShellWindowTest, ErrorFromAnUnguardedEventHandlerIsReportedToo) {
  TThrowingObject object;
  const auto boxes = RecordBoxes([&] {
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&object, &event);
  });
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "unguarded handler.");
}

// Compiles de_DE.UTF-8 into a private folder, so the test needs no generated system locales.
class LocaleChangeTest : public ShellWindowTest {
 protected:
  void SetUp() override {
    ShellWindowTest::SetUp();
    if (IsSkipped()) return;
    directory_ =
        std::filesystem::temp_directory_path() / ("adc-app-locales-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory_);
    const std::string command = "localedef -i de_DE -f UTF-8 '" +
                                (directory_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
    if (!std::filesystem::exists(directory_ / "de_DE.UTF-8" / "LC_NUMERIC")) {
      GTEST_SKIP() << "localedef could not compile de_DE.UTF-8";
    }
    setenv("LOCPATH", directory_.c_str(), 1);
    unsetenv("LC_NUMERIC");
    unsetenv("LANG");
    setenv("LC_ALL", "C", 1);
  }
  void TearDown() override {
    unsetenv("LC_ALL");
    unsetenv("LOCPATH");
    SetDecimalChar(".");
    std::filesystem::remove_all(directory_);
    ShellWindowTest::TearDown();
  }
  static void AnnounceLocaleChange() {
    QEvent event(QEvent::LocaleChange);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
  }
  std::filesystem::path directory_;
};

TEST_F(LocaleChangeTest, NextPressUsesTheNewSeparatorShownAnswerKeepsItsOwn) {
  AnnounceLocaleChange();
  form_->RadioButton1->click();  // the upper "V"
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  ASSERT_EQ(form_->Edit4->text(), "1.3232421875");

  setenv("LC_ALL", "de_DE.UTF-8", 1);
  AnnounceLocaleChange();
  EXPECT_EQ(form_->Edit4->text(), "1.3232421875") << "a shown answer changed";

  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  EXPECT_EQ(form_->Edit4->text(), "1,3232421875");
}

TEST_F(LocaleChangeTest, WithoutAnAnnouncementTheSeparatorStays) {
  AnnounceLocaleChange();
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  form_->RadioButton1->click();
  QTest::mouseClick(form_->Button1, Qt::LeftButton);
  EXPECT_EQ(form_->Edit4->text(), "1.3232421875");
}

}  // namespace
