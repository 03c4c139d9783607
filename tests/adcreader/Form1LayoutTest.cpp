// The window as it opens: its frame on the screen, its controls, their places under the
// scaling rule, the font, the scroll bars and a screenshot for the record.
#include <QFontInfo>
#include <QFontMetrics>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QtTest>
#include <cmath>

#include "FormTestSupport.h"
#include "adcreader/Scaling.h"

namespace {

// The layout as designed for 96 pixels per inch and a 13-pixel line of text.
struct TDesigned {
  const char* Name;
  QRect Rect;
};
const TDesigned kDesign[] = {
    {"Label1", {32, 32, 61, 13}},         {"Edit1", {104, 24, 161, 21}},
    {"Button1", {272, 16, 75, 25}},       {"Label2", {64, 96, 22, 13}},
    {"Edit2", {104, 88, 49, 21}},         {"Label3", {176, 96, 7, 13}},
    {"Edit3", {192, 88, 41, 21}},         {"Label4", {64, 136, 26, 13}},
    {"Edit4", {104, 136, 129, 21}},       {"RadioButton1", {272, 48, 70, 17}},
    {"RadioButton2", {272, 72, 70, 17}},  {"RadioButton3", {272, 96, 70, 17}},
    {"RadioButton4", {272, 120, 70, 17}}, {"RadioButton5", {272, 144, 70, 17}},
};

bool IsFractional(qreal ratio) {
  return std::abs(ratio - std::round(ratio)) > 1e-9;
}

}  // namespace

class Form1LayoutTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TForm1> form_;
  int lineHeight_ = 0;

  // The client area's lowest and right-most control edges: Button1's right, RadioButton5's
  // bottom.
  QSize Extent() const {
    return {form_->Button1->geometry().right() + 1, form_->RadioButton5->geometry().bottom() + 1};
  }

  void ResizeClient(QSize size) {
    form_->resize(size);
    QTRY_COMPARE(form_->size(), size);
  }

 private slots:
  void init() {
    form_ = ShowActiveForm();
    QVERIFY(form_ != nullptr);
    lineHeight_ = QFontMetrics(form_->font()).height();
  }
  void cleanup() { form_.reset(); }

  // --- The scaling rule on its own -------------------------------------------------------

  void scaleFontPixels_data() {
    QTest::addColumn<double>("dpi");
    QTest::addColumn<int>("pixels");
    QTest::newRow("design resolution keeps 11") << 96.0 << 11;
    QTest::newRow("120 dpi: 13.75 rounds up") << 120.0 << 14;
    QTest::newRow("144 dpi: 16.5, a half rounds away from zero") << 144.0 << 17;
    QTest::newRow("192 dpi doubles") << 192.0 << 22;
    QTest::newRow("72 dpi: 8.25 rounds down") << 72.0 << 8;
  }
  void scaleFontPixels() {
    QFETCH(double, dpi);
    QFETCH(int, pixels);
    QCOMPARE(ScaleFontPixels(11, dpi), pixels);
  }

  void scaleDesignRect_data() {
    QTest::addColumn<QRect>("designed");
    QTest::addColumn<int>("lineHeight");
    QTest::addColumn<QRect>("placed");
    QTest::newRow("line of 13: unchanged")
        << QRect(272, 16, 75, 25) << 13 << QRect(272, 16, 75, 25);
    // Edges 292.92, 17.23, 373.69, 44.15: the width comes from the rounded edges (374 - 293),
    // not from 75 * 14 / 13 = 80.8.
    QTest::newRow("line of 14: edges, not sizes")
        << QRect(272, 16, 75, 25) << 14 << QRect(293, 17, 81, 27);
    QTest::newRow("line of 26 doubles") << QRect(272, 16, 75, 25) << 26 << QRect(544, 32, 150, 50);
    // Edges 251.08, 132.92, 315.69, 148.62.
    QTest::newRow("line of 12 shrinks") << QRect(272, 144, 70, 17) << 12 << QRect(251, 133, 65, 16);
    // Edges 270.77, 147.69, 281.54, 167.69.
    QTest::newRow("line of 20, Label3") << QRect(176, 96, 7, 13) << 20 << QRect(271, 148, 11, 20);
  }
  void scaleDesignRect() {
    QFETCH(QRect, designed);
    QFETCH(int, lineHeight);
    QFETCH(QRect, placed);
    QCOMPARE(ScaleDesignRect(designed, lineHeight), placed);
  }

  // --- The window as it opens ------------------------------------------------------------

  void startState() {
    QCOMPARE(form_->windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(form_->windowState(), Qt::WindowNoState);
    const Qt::WindowFlags flags = form_->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));

    QCOMPARE(form_->Edit1->text(), QStringLiteral("#ADC,1,0271"));
    QCOMPARE(form_->Edit2->text(), QStringLiteral("Edit2"));
    QCOMPARE(form_->Edit3->text(), QStringLiteral("Edit3"));
    QCOMPARE(form_->Edit4->text(), QStringLiteral("Edit4"));
    QCOMPARE(CheckedRadioButtons(*form_), QStringList{QStringLiteral("RadioButton5")});

    // The start focus: Edit1, its whole text selected, so typing replaces the sample line.
    QTRY_COMPARE(FocusName(), QStringLiteral("Edit1"));
    QCOMPARE(form_->Edit1->selectedText(), form_->Edit1->text());
    QTest::keyClicks(form_->Edit1, QStringLiteral("#ADC,2,1"));
    QCOMPARE(form_->Edit1->text(), QStringLiteral("#ADC,2,1"));
  }

  void controlsAreTheFieldsInDeclarationOrder() {
    const QList<QWidget*> fields = {form_->Label1,       form_->Edit1,        form_->Button1,
                                    form_->Label2,       form_->Edit2,        form_->Label3,
                                    form_->Edit3,        form_->Label4,       form_->Edit4,
                                    form_->RadioButton1, form_->RadioButton2, form_->RadioButton3,
                                    form_->RadioButton4, form_->RadioButton5};
    QStringList names;
    for (const QWidget* field : fields) names << field->objectName();
    QCOMPARE(names, (QStringList{"Label1", "Edit1", "Button1", "Label2", "Edit2", "Label3", "Edit3",
                                 "Label4", "Edit4", "RadioButton1", "RadioButton2", "RadioButton3",
                                 "RadioButton4", "RadioButton5"}));

    // All fourteen stand side by side on one surface, with nothing else on it, created in
    // declaration order.
    QWidget* surface = form_->Label1->parentWidget();
    const auto children = surface->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QCOMPARE(children, fields);
    for (const QWidget* field : fields) {
      QVERIFY2(field->isVisible() && field->isEnabled(), qPrintable(field->objectName()));
      QVERIFY2(field->toolTip().isEmpty(), qPrintable(field->objectName()));
      QCOMPARE(field->font(), form_->font());
    }
  }

  void windowFont() {
    const QFont font = form_->font();
    const double dpi = form_->screen()->logicalDotsPerInchY();
    QCOMPARE(font.pixelSize(), ScaleFontPixels(11, dpi));
    // Runs on a scaled screen name their results, worked out by hand, in the environment.
    if (qEnvironmentVariableIsSet("ADC_EXPECT_FONT_PX")) {
      QCOMPARE(font.pixelSize(), qEnvironmentVariableIntValue("ADC_EXPECT_FONT_PX"));
      QCOMPARE(lineHeight_, qEnvironmentVariableIntValue("ADC_EXPECT_LINE_HEIGHT"));
    }
    QVERIFY(!font.bold() && !font.italic() && !font.underline() && !font.strikeOut());
    const QFontInfo chosen(font);
    qInfo("font: %s, %d px at %.0f dpi (device pixel ratio %.2f), line height %d",
          qPrintable(chosen.family()), chosen.pixelSize(), dpi, form_->devicePixelRatioF(),
          lineHeight_);
  }

  void outerFrame() {
    const QRect frame = form_->frameGeometry();
    const QRect client = form_->geometry();
    qInfo("frame extents: left %d, top %d, right %d, bottom %d", client.left() - frame.left(),
          client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom());
    // At a fractional device pixel ratio the frame, counted in device pixels, cannot always
    // be matched exactly in device-independent ones.
    const int slack = IsFractional(form_->devicePixelRatioF()) ? 1 : 0;
    const QRect expected(186, 115, 393, 206);
    QVERIFY2(std::abs(frame.left() - expected.left()) <= slack &&
                 std::abs(frame.top() - expected.top()) <= slack &&
                 std::abs(frame.width() - expected.width()) <= slack &&
                 std::abs(frame.height() - expected.height()) <= slack,
             qPrintable(QStringLiteral("frame at %1,%2 %3x%4")
                            .arg(frame.left())
                            .arg(frame.top())
                            .arg(frame.width())
                            .arg(frame.height())));
  }

  // Every edge scaled by line height / 13 (nothing moves at a line of 13); edit boxes as high
  // as their font gives, labels the size of their caption.
  void controlPlaces_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("designed");
    for (const TDesigned& designed : kDesign) {
      QTest::newRow(designed.Name) << QString::fromLatin1(designed.Name) << designed.Rect;
    }
  }
  void controlPlaces() {
    QFETCH(QString, name);
    QFETCH(QRect, designed);
    const QWidget* control = Control(*form_, name);
    QVERIFY(control != nullptr);
    const QRect placed = ScaleDesignRect(designed, lineHeight_);
    const QRect actual = control->geometry();
    QCOMPARE(actual.topLeft(), placed.topLeft());
    if (name.startsWith(QStringLiteral("Edit"))) {
      QCOMPARE(actual.width(), placed.width());
      QCOMPARE(actual.height(), lineHeight_ + 8);
    } else if (name.startsWith(QStringLiteral("Label"))) {
      const auto* label = static_cast<const QLabel*>(control);
      const QFontMetrics metrics(label->font());
      QVERIFY(actual.width() >= metrics.horizontalAdvance(label->text()));
      QCOMPARE(actual.height(), lineHeight_);
    } else {
      QCOMPARE(actual.size(), placed.size());
    }
    if (lineHeight_ == 13) QCOMPARE(actual.topLeft(), designed.topLeft());
    const QStringList expected = qEnvironmentVariable("ADC_EXPECT_BUTTON1").split(u',');
    if (name == QStringLiteral("Button1") && expected.size() == 4) {
      QCOMPARE(actual, QRect(expected[0].toInt(), expected[1].toInt(), expected[2].toInt(),
                             expected[3].toInt()));
    }
  }

  // Every caption whole inside its control, no two controls overlapping.
  void captionsFitAndNothingOverlaps() {
    const QStyle* style = form_->style();
    const QFontMetrics metrics(form_->font());
    for (const QRadioButton* button : {static_cast<QRadioButton*>(form_->RadioButton1),
                                       static_cast<QRadioButton*>(form_->RadioButton2),
                                       static_cast<QRadioButton*>(form_->RadioButton3),
                                       static_cast<QRadioButton*>(form_->RadioButton4),
                                       static_cast<QRadioButton*>(form_->RadioButton5)}) {
      const int needed = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, button) +
                         style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, button) +
                         metrics.horizontalAdvance(button->text());
      QVERIFY2(needed <= button->width(), qPrintable(button->objectName()));
      QVERIFY2(metrics.height() <= button->height(), qPrintable(button->objectName()));
    }
    const int buttonText = metrics.horizontalAdvance(form_->Button1->text()) +
                           2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, form_->Button1);
    QVERIFY(buttonText <= form_->Button1->width());

    const auto controls =
        form_->Label1->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (int i = 0; i < controls.size(); ++i) {
      for (int j = i + 1; j < controls.size(); ++j) {
        QVERIFY2(!controls[i]->geometry().intersects(controls[j]->geometry()),
                 qPrintable(controls[i]->objectName() + " overlaps " + controls[j]->objectName()));
      }
    }
  }

  // --- Scroll bars and resizing ----------------------------------------------------------

  // A bar appears exactly when the client area, without bars, is narrower than the right-most
  // or lower than the lowest control edge. Once one bar takes its room from the other
  // direction, the controls must fit in what is left, or the other bar appears too.
  void scrollBars_data() {
    QTest::addColumn<QSize>("shrinkBy");  // from the extent; negative grows
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<bool>("vertical");
    QTest::newRow("exact fit: none") << QSize(0, 0) << false << false;
    QTest::newRow("room to spare: none") << QSize(-40, -40) << false << false;
    QTest::newRow("one pixel too narrow") << QSize(1, -40) << true << false;
    QTest::newRow("one pixel too low") << QSize(-40, 1) << false << true;
    QTest::newRow("both too small") << QSize(1, 1) << true << true;
    QTest::newRow("too narrow, and the bar covers the bottom row") << QSize(1, -2) << true << true;
  }
  void scrollBars() {
    QFETCH(QSize, shrinkBy);
    QFETCH(bool, horizontal);
    QFETCH(bool, vertical);
    const QSize extent = Extent();
    ResizeClient(extent - shrinkBy);
    QTRY_COMPARE(form_->horizontalScrollBar()->isVisible(), horizontal);
    QTRY_COMPARE(form_->verticalScrollBar()->isVisible(), vertical);

    // Scrolled to the far end, the right-most and the lowest control edges are reachable.
    form_->horizontalScrollBar()->setValue(form_->horizontalScrollBar()->maximum());
    form_->verticalScrollBar()->setValue(form_->verticalScrollBar()->maximum());
    const QWidget* viewport = form_->viewport();
    const QPoint far(form_->Button1->geometry().right(), form_->RadioButton5->geometry().bottom());
    const QPoint seen = form_->Label1->parentWidget()->mapTo(viewport, far);
    QVERIFY(viewport->rect().contains(seen));
  }

  void resizingOrMaximizingMovesNothing() {
    const auto controls =
        form_->Label1->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QList<QRect> before;
    for (const QWidget* control : controls) before << control->geometry();
    const auto inWindow = [this] {
      return form_->Label1->parentWidget()->mapTo(form_.get(), QPoint(0, 0));
    };
    QCOMPARE(inWindow(), QPoint(0, 0));

    ResizeClient(Extent() + QSize(300, 200));
    QCOMPARE(inWindow(), QPoint(0, 0));
    form_->showMaximized();
    QTRY_VERIFY(form_->isMaximized());
    QTRY_VERIFY(form_->width() > Extent().width() + 300);
    QCOMPARE(inWindow(), QPoint(0, 0));
    QVERIFY(!form_->horizontalScrollBar()->isVisible());
    QList<QRect> after;
    for (const QWidget* control : controls) after << control->geometry();
    QCOMPARE(after, before);

    // No minimum size: the window shrinks far below its controls.
    form_->showNormal();
    QTRY_VERIFY(!form_->isMaximized());
    ResizeClient(QSize(60, 40));
    QCOMPARE(inWindow(), QPoint(0, 0));
  }

  // --- For the record --------------------------------------------------------------------

  void screenshot() {
    const QString path = qEnvironmentVariable("ADC_SCREENSHOT");
    if (path.isEmpty()) QSKIP("ADC_SCREENSHOT names no file to write");
    QTest::qWait(100);  // let the window manager draw the frame
    const QRect frame = form_->frameGeometry();
    const QPixmap shot =
        form_->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    QVERIFY(!shot.isNull());
    QVERIFY(shot.save(path));
  }
};

QTEST_MAIN(Form1LayoutTest)
#include "Form1LayoutTest.moc"
