// The shell inside a running toolkit, on a real X server with a window manager: the error box
// as the user meets it, errors from every kind of handler, and the decimal separator re-read
// on the toolkit's locale announcement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "decoder/Exceptions.h"
#include "ui/Application.h"
#include "ui/DecimalChar.h"
#include "ui/ErrorReport.h"
#include "ui/Unit1.h"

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
