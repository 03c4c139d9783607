// Pressing "Procesar": what the three output boxes show for each kind of line and mode, the
// error box for a value field that is no integer, and what the press leaves alone.
#include <QtTest>

#include "FormTestSupport.h"

namespace {

// The error box's title: the test program's file name, cut at its first ".", every character
// but the first lower-cased.
// The test program's file is button1click_test: the application title keeps it as it is.
const QString kExpectedBoxTitle = QStringLiteral("button1click_test");

QPoint CentreInWindow(const QWidget* control) {
  return control->mapTo(control->window(), control->rect().center());
}

}  // namespace

class Button1ClickTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TForm1> form_;

  QStringList Outputs() const {
    return {form_->Edit2->text(), form_->Edit3->text(), form_->Edit4->text()};
  }
  void Check(const QString& radioButton) {
    auto* button = form_->findChild<QRadioButton*>(radioButton);
    QVERIFY(button != nullptr);
    button->setChecked(true);
  }
  void VerifyOneErrorBox(const TModalBoxCloser& closer, const QString& text) {
    QCOMPARE(closer.Seen().size(), 1);
    const TSeenBox& box = closer.Seen().front();
    QCOMPARE(box.Title, kExpectedBoxTitle);
    QCOMPARE(box.Text, text);
    QCOMPARE(box.Buttons, QStringList{"OK"});
    QCOMPARE(box.Icon, QMessageBox::Critical);
  }

 private slots:
  void init() {
    form_ = ShowActiveForm();
    QVERIFY(form_ != nullptr);
  }
  void cleanup() { form_.reset(); }

  // One row per outcome: refusals, the raw value, each conversion, and the failed reading.
  void outcomes_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("radioButton");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QString>("boxText");  // empty: no box
    QTest::newRow("sample line, Nothing")
        << "#ADC,1,0271"
        << "RadioButton5" << QStringList{"ADC", "1", "0271"} << "";
    QTest::newRow("sample line, upper V (5 V over 1024)")
        << "#ADC,1,0271"
        << "RadioButton1" << QStringList{"ADC", "1", "1.3232421875"} << "";
    QTest::newRow("sample line, lower V (5.09 V over 1023)")
        << "#ADC,1,0271"
        << "RadioButton2" << QStringList{"ADC", "1", "1.34837732160313"} << "";
    QTest::newRow("sample line, RT")
        << "#ADC,1,0271"
        << "RadioButton4" << QStringList{"ADC", "1", "1477.01714044025"} << "";
    QTest::newRow("sample line, C\"")
        << "#ADC,1,0271"
        << "RadioButton3" << QStringList{"ADC", "1", "14.426 C"} << "";
    QTest::newRow("empty line") << ""
                                << "RadioButton4" << QStringList{"", "", " Not #"} << "";
    QTest::newRow("first character not #") << "abc"
                                           << "RadioButton5" << QStringList{"", "", " Not #"} << "";
    QTest::newRow("no trimming: a leading blank")
        << " #ADC,1,0271"
        << "RadioButton5" << QStringList{"", "", " Not #"} << "";
    QTest::newRow("type field not ADC") << "#ADX,1,0271"
                                        << "RadioButton5" << QStringList{"", "", " Not ADC"} << "";
    QTest::newRow("no change of case") << "#adc,1,0271"
                                       << "RadioButton3" << QStringList{"", "", " Not ADC"} << "";
    QTest::newRow("no channel") << "#ADC,,0271"
                                << "RadioButton5" << QStringList{"ADC", "", "271"} << "";
    QTest::newRow("Nothing shows a value that is no integer")
        << "#ADC,1,abc"
        << "RadioButton5" << QStringList{"ADC", "1", "abc"} << "";
    QTest::newRow("RT, value field no integer")
        << "#ADC,1,abc"
        << "RadioButton4" << QStringList{"ADC", "1", ""} << "'abc' is not a valid integer value.";
    QTest::newRow("C\", empty value field")
        << "#ADC,1,"
        << "RadioButton3" << QStringList{"ADC", "1", ""} << "'' is not a valid integer value.";
    // Text passes to the decoder and back as UTF-8: nothing is lost or garbled.
    QTest::newRow("non-ASCII channel and value")
        << "#ADC,é,ü€"
        << "RadioButton5" << QStringList{"ADC", "é", "ü€"} << "";
    QTest::newRow("non-ASCII value field, upper V")
        << "#ADC,1,1½"
        << "RadioButton1" << QStringList{"ADC", "1", ""} << "'1½' is not a valid integer value.";
  }
  void outcomes() {
    QFETCH(QString, line);
    QFETCH(QString, radioButton);
    QFETCH(QStringList, outputs);
    QFETCH(QString, boxText);
    form_->Edit1->setText(line);
    Check(radioButton);
    TModalBoxCloser closer(5000);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(Outputs(), outputs);
    if (boxText.isEmpty()) {
      QCOMPARE(closer.Seen().size(), 0);
    } else {
      VerifyOneErrorBox(closer, boxText);
    }
    QCOMPARE(form_->Edit1->text(), line);
  }

  // While the box is open the window takes no input; afterwards it is active again with the
  // focus where it was, shows what the press produced, and the next press works as usual.
  void errorBoxHoldsTheWindowAndGivesItBack() {
    form_->Edit1->setText(QStringLiteral("#ADC,1,abc"));
    Check(QStringLiteral("RadioButton4"));
    QTest::keyClick(form_->Edit1, Qt::Key_Tab);
    QTRY_COMPARE(FocusName(), QStringLiteral("Button1"));
    // Input that a user would try on the window behind the box, sent as the window system
    // would deliver it.
    QWindow* window = form_->windowHandle();
    TModalBoxCloser closer(5000, [&] {
      QTest::mouseClick(window, Qt::LeftButton, {}, CentreInWindow(form_->Edit1));
      QTest::mouseClick(window, Qt::LeftButton, {}, CentreInWindow(form_->RadioButton5));
      QTest::keyClick(window, Qt::Key_X);
    });
    QTest::keyClick(form_->Button1, Qt::Key_Return);
    VerifyOneErrorBox(closer, QStringLiteral("'abc' is not a valid integer value."));

    QTRY_VERIFY(form_->isActiveWindow());
    QTRY_COMPARE(FocusName(), QStringLiteral("Button1"));
    QCOMPARE(Outputs(), (QStringList{"ADC", "1", ""}));
    QCOMPARE(form_->Edit1->text(), QStringLiteral("#ADC,1,abc"));
    QCOMPARE(CheckedRadioButtons(*form_), QStringList{"RadioButton4"});

    Check(QStringLiteral("RadioButton5"));
    TModalBoxCloser none(500);
    QTest::keyClick(form_->Button1, Qt::Key_Return);
    QCOMPARE(Outputs(), (QStringList{"ADC", "1", "abc"}));
    QCOMPARE(none.Seen().size(), 0);
  }

  // A value field of ten million characters: the box comes at once and shows the value's start
  // and end around an ellipsis. The 10 s allowed are a fault check, not a speed target: the
  // box used to lay out the whole text, which took minutes.
  void hugeValueFieldBoxComesAtOnce() {
    const QString line = "#ADC,1,abc" + QString(10'000'000, u'5') + "xyz";
    form_->Edit1->setText(line);
    Check(QStringLiteral("RadioButton4"));
    TModalBoxCloser closer(10000);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(closer.Seen().size(), 1);
    const TSeenBox& box = closer.Seen().front();
    QVERIFY2(box.SeenAfterMs < 10000, qPrintable(QString::number(box.SeenAfterMs) + " ms"));
    QVERIFY2(box.Text.startsWith(QStringLiteral("'abc555")), qPrintable(box.Text.left(20)));
    QVERIFY2(box.Text.endsWith(QStringLiteral("555xyz' is not a valid integer value.")),
             qPrintable(box.Text.right(50)));
    QCOMPARE(box.Text.count(QChar(0x2026)), 1);
    QVERIFY2(box.Text.size() < 300, qPrintable(QString::number(box.Text.size())));
    QCOMPARE(Outputs(), (QStringList{"ADC", "1", ""}));
    QCOMPARE(form_->Edit1->text().size(), line.size());
  }

  // Errors in several presses in a row: one box per press, each closed before the next, and
  // the window stays.
  void oneBoxPerFailedPress() {
    form_->Edit1->setText(QStringLiteral("#ADC,1,12.5"));
    Check(QStringLiteral("RadioButton3"));
    TModalBoxCloser closer(10000);
    for (int press = 1; press <= 3; ++press) {
      form_->Edit4->setText(QStringLiteral("stale"));
      QTest::mouseClick(form_->Button1, Qt::LeftButton);
      QCOMPARE(closer.Seen().size(), press);
      QCOMPARE(closer.Seen().back().Text, QStringLiteral("'12.5' is not a valid integer value."));
      QCOMPARE(Outputs(), (QStringList{"ADC", "1", ""}));
    }
    QVERIFY(form_->isVisible());
  }

  // The press writes the three output boxes and nothing else: not Edit1's text or selection,
  // not the checked radio button, not the focus.
  void pressTouchesNothingElse_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("mouse click") << "Click";
    QTest::newRow("Enter on the focused button") << "Enter";
    QTest::newRow("Space on the focused button") << "Space";
  }
  void pressTouchesNothingElse() {
    QFETCH(QString, how);
    Check(QStringLiteral("RadioButton2"));
    form_->Edit1->setSelection(2, 3);  // "DC,"
    if (how == "Click") {
      QTest::mouseClick(form_->Button1, Qt::LeftButton);
    } else {
      form_->Button1->setFocus(Qt::TabFocusReason);
      QTRY_COMPARE(FocusName(), QStringLiteral("Button1"));
      QTest::keyClick(form_->Button1, how == "Enter" ? Qt::Key_Return : Qt::Key_Space);
    }
    QCOMPARE(Outputs(), (QStringList{"ADC", "1", "1.34837732160313"}));
    QCOMPARE(form_->Edit1->text(), QStringLiteral("#ADC,1,0271"));
    QCOMPARE(form_->Edit1->selectionStart(), 2);
    QCOMPARE(form_->Edit1->selectedText(), QStringLiteral("DC,"));
    QCOMPARE(CheckedRadioButtons(*form_), QStringList{"RadioButton2"});
    QCOMPARE(FocusName(), QStringLiteral("Button1"));
  }

  // Only a press changes the output boxes, and every press refills all three.
  void onlyAPressChangesTheOutputs() {
    Check(QStringLiteral("RadioButton1"));
    form_->Edit1->setText(QStringLiteral("#ADC,,0271"));
    QCOMPARE(Outputs(), (QStringList{"Edit2", "Edit3", "Edit4"}));
    form_->Edit3->setText(QStringLiteral("typed"));
    form_->Button1->click();
    QCOMPARE(Outputs(), (QStringList{"ADC", "", "1.3232421875"}));
  }
};

QTEST_MAIN(Button1ClickTest)
#include "Button1ClickTest.moc"
