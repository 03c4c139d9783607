#include "adcreader/Unit1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMargins>
#include <QScreen>
#include <QScrollBar>
#include <cassert>
#include <string>

#include "adcreader/DecimalChar.h"
#include "adcreader/ErrorReport.h"
#include "adcreader/Scaling.h"
#include "adcreader/WindowFrame.h"
#include "adcreader/X11Calls.h"
#include "decoder/Exceptions.h"
#include "decoder/Reading.h"

namespace {

// The window's outer frame on the screen, frame and title bar included.
constexpr QRect kOuterFrame(186, 115, 393, 206);

// The controls' designed rectangles in the client area, at 96 pixels per inch with a 13-pixel
// line of text. Labels take the size of their caption and edit boxes the height of their font
// instead of the designed size.
constexpr QRect kLabel1(32, 32, 61, 13);
constexpr QRect kEdit1(104, 24, 161, 21);
constexpr QRect kButton1(272, 16, 75, 25);
constexpr QRect kLabel2(64, 96, 22, 13);
constexpr QRect kEdit2(104, 88, 49, 21);
constexpr QRect kLabel3(176, 96, 7, 13);
constexpr QRect kEdit3(192, 88, 41, 21);
constexpr QRect kLabel4(64, 136, 26, 13);
constexpr QRect kEdit4(104, 136, 129, 21);

// Everything about the five radio buttons, top to bottom: the window's field, the object name,
// the designed rectangle (as above), the caption, the conversion mode it chooses and what a
// screen reader says of it beyond the caption.
struct TRadioButtonFacts {
  TRadioButton* TForm1::*Field;
  const char* Name;
  QRect Designed;
  const char* Caption;
  adc::TConversionMode Mode;
  const char* Description;
};

constexpr TRadioButtonFacts kRadioButtons[] = {
    {&TForm1::RadioButton1, "RadioButton1", QRect(272, 48, 70, 17), "V", adc::cmVolts1024,
     "voltage, 5 V over 1024 steps"},
    {&TForm1::RadioButton2, "RadioButton2", QRect(272, 72, 70, 17), "V", adc::cmVolts1023,
     "voltage, 5.09 V over 1023 steps"},
    {&TForm1::RadioButton3, "RadioButton3", QRect(272, 96, 70, 17), "C\"", adc::cmTemperature,
     "temperature"},
    {&TForm1::RadioButton4, "RadioButton4", QRect(272, 120, 70, 17), "RT", adc::cmResistance, ""},
    {&TForm1::RadioButton5, "RadioButton5", QRect(272, 144, 70, 17), "Nothing", adc::cmRaw, ""},
};
// The radio button checked when the window opens: "Nothing".
constexpr auto kStartRadioButton = &TForm1::RadioButton5;

// An edit box is its font's line plus eight border widths high.
constexpr int kEditExtraHeight = 8;

// The window's font: "MS Sans Serif" where it is installed, else its TrueType successor, else
// DejaVu Sans, which the program's package brings; the style hint picks any sans serif face
// when none of the three is there.
QFont WindowFont(double logicalDpi) {
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(ScaleFontPixels(kDesignFontPixels, logicalDpi));
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  return font;
}

// Screen readers announce a top-level window by its frame role; Qt would describe the window,
// being a scroll area, as a mere filler.
QAccessibleInterface* Form1Accessible(const QString& className, QObject* object) {
  if (className != QLatin1String("TForm1") || !object->isWidgetType()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

template <class Control>
Control* Make(const QString& name, const QString& text, QWidget* surface) {
  auto* control = new Control(text, surface);
  control->setObjectName(name);
  return control;
}

}  // namespace

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QScrollArea(parent) {
  static const bool accessibleAsWindow = (QAccessible::installFactory(Form1Accessible), true);
  static_cast<void>(accessibleAsWindow);
  setObjectName(QStringLiteral("Form1"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Form1"));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(false);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Only the controls take the focus: a click on the window's background or on a label
  // leaves it where it is (QAbstractScrollArea would take it itself).
  setFocusPolicy(Qt::NoFocus);
  viewport()->setFocusPolicy(Qt::NoFocus);
  horizontalScrollBar()->setFocusPolicy(Qt::NoFocus);
  verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
  // The window, its labels and its radio buttons stand on the colour of button faces.
  setBackgroundRole(QPalette::Button);
  viewport()->setBackgroundRole(QPalette::Button);

  const QScreen* onScreen = screen();
  const double dpi = onScreen != nullptr ? onScreen->logicalDotsPerInchY() : kDesignDpi;
  setFont(WindowFont(dpi));
  const int lineHeight = QFontMetrics(font()).height();

  // Created inside the window, so that the controls inherit the window's font from the start.
  auto* surface = new QWidget(viewport());
  surface->setObjectName(QStringLiteral("ClientArea"));
  surface->setBackgroundRole(QPalette::Button);

  Label1 = Make<TLabel>(QStringLiteral("Label1"), QStringLiteral("ReceiveText"), surface);
  Edit1 = Make<TEdit>(QStringLiteral("Edit1"), QStringLiteral("#ADC,1,0271"), surface);
  Button1 = Make<TButton>(QStringLiteral("Button1"), QStringLiteral("Procesar"), surface);
  Label2 = Make<TLabel>(QStringLiteral("Label2"), QStringLiteral("ADC"), surface);
  Edit2 = Make<TEdit>(QStringLiteral("Edit2"), QStringLiteral("Edit2"), surface);
  Label3 = Make<TLabel>(QStringLiteral("Label3"), QStringLiteral("#"), surface);
  Edit3 = Make<TEdit>(QStringLiteral("Edit3"), QStringLiteral("Edit3"), surface);
  Label4 = Make<TLabel>(QStringLiteral("Label4"), QStringLiteral("Otvet"), surface);
  Edit4 = Make<TEdit>(QStringLiteral("Edit4"), QStringLiteral("Edit4"), surface);
  // The radio buttons from their table: made, placed, told to screen readers, and their arrow
  // keys handled by the window (eventFilter).
  for (const TRadioButtonFacts& facts : kRadioButtons) {
    auto* button =
        Make<TRadioButton>(QLatin1String(facts.Name), QLatin1String(facts.Caption), surface);
    this->*facts.Field = button;
    button->setGeometry(ScaleDesignRect(facts.Designed, lineHeight));
    button->setAccessibleName(button->text());
    button->setAccessibleDescription(QLatin1String(facts.Description));
    button->installEventFilter(this);
  }
  (this->*kStartRadioButton)->setChecked(true);

  // Placement: every edge scaled by the line height's growth over the design's 13 pixels.
  for (const auto& [label, designed] : {std::pair{Label1, kLabel1}, std::pair{Label2, kLabel2},
                                        std::pair{Label3, kLabel3}, std::pair{Label4, kLabel4}}) {
    label->move(ScaleDesignRect(designed, lineHeight).topLeft());
    label->resize(label->sizeHint());
  }
  for (const auto& [edit, designed] : {std::pair{Edit1, kEdit1}, std::pair{Edit2, kEdit2},
                                       std::pair{Edit3, kEdit3}, std::pair{Edit4, kEdit4}}) {
    const QRect placed = ScaleDesignRect(designed, lineHeight);
    edit->setGeometry(placed.x(), placed.y(), placed.width(), lineHeight + kEditExtraHeight);
  }
  Button1->setGeometry(ScaleDesignRect(kButton1, lineHeight));

  // The scrolled surface reaches exactly to the right-most and the lowest control edge, so a
  // scroll bar appears exactly when the client area is narrower or lower than that.
  QRect extent;
  for (const QWidget* control : surface->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    extent |= control->geometry();
  }
  surface->resize(extent.right() + 1, extent.bottom() + 1);
  setWidget(surface);

  // Qt's own focus chain in the same order, for whatever walks it without asking the window.
  const auto order = FocusOrder();
  for (std::size_t i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);

  // For screen readers: each box is named by the label before it, each button by its caption.
  Edit1->setAccessibleName(Label1->text());
  Edit2->setAccessibleName(Label2->text());
  Edit3->setAccessibleName(Label3->text());
  Edit4->setAccessibleName(Label4->text());
  Button1->setAccessibleName(Button1->text());

  Button1->installEventFilter(this);
  connect(Button1, &QPushButton::clicked, this, Guarded([this](bool) { Button1Click(Button1); }));

  // The native window is created first, hidden, so that the window manager can tell the frame
  // it will add; the client area is then placed and sized so that the outer frame lands at
  // kOuterFrame.
  const QMargins frame = RequestFrameExtents(this);
  setGeometry(kOuterFrame - frame);
  // Windows of the program that open over this one (the error box, a context menu) are then
  // read as windows of their own by tools that read the screen by colormap.
  UseScreenColormap(this);

  // The start focus: Edit1 with its whole text selected once the window becomes active.
  Edit1->selectAll();
  Edit1->setFocus(Qt::OtherFocusReason);
}

std::array<QWidget*, 10> TForm1::FocusOrder() const {
  return {Edit1,        Button1,      Edit2,        Edit3,        Edit4,
          RadioButton1, RadioButton2, RadioButton3, RadioButton4, RadioButton5};
}

adc::TConversionMode TForm1::CheckedMode() const {
  for (const TRadioButtonFacts& facts : kRadioButtons) {
    if ((this->*facts.Field)->isChecked()) return facts.Mode;
  }
  // The group is exclusive and starts with one button checked: one of them always is.
  assert(false && "no radio button is checked");
  return adc::cmRaw;
}

void TForm1::Button1Click(QObject* Sender) {
  static_cast<void>(Sender);
  // The line is taken whole, untrimmed. The output boxes are emptied first, so a press that
  // fails leaves no answer of an earlier press standing.
  const std::string line = Edit1->text().toStdString();
  Edit2->setText(QString());
  Edit3->setText(QString());
  Edit4->setText(QString());
  const adc::TReadingResult result = adc::DecodeReading(line, CheckedMode(), DecimalChar());
  Edit2->setText(QString::fromStdString(result.TypeText));
  Edit3->setText(QString::fromStdString(result.ChannelText));
  Edit4->setText(QString::fromStdString(result.AnswerText));
  // What the decoding showed stays in the boxes; the failure goes to the error report.
  if (!result.ErrorMessage.empty()) throw adc::EConvertError(result.ErrorMessage);
}

bool TForm1::MoveFocus(bool next, bool tabStopsOnly) {
  const auto order = FocusOrder();
  const int count = static_cast<int>(order.size());
  int from = next ? -1 : count;
  for (int i = 0; i < count; ++i) {
    if (order[static_cast<std::size_t>(i)] == focusWidget()) from = i;
  }
  for (int step = 1; step <= count; ++step) {
    const int at = ((from + (next ? step : -step)) % count + count) % count;
    QWidget* candidate = order[static_cast<std::size_t>(at)];
    const auto* radio = qobject_cast<const QRadioButton*>(candidate);
    if (tabStopsOnly && radio != nullptr && !radio->isChecked()) continue;
    candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    ensureWidgetVisible(candidate, 0, 0);
    return true;
  }
  return false;
}

bool TForm1::focusNextPrevChild(bool next) {
  return MoveFocus(next, true);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // Arrow keys on the button and the radio buttons walk all ten controls; Qt's own handling
  // would move among the radio buttons only and check the one it lands on.
  const bool navigates = watched == Button1 || qobject_cast<TRadioButton*>(watched) != nullptr;
  if (navigates && event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Left:
      case Qt::Key_Up:
        MoveFocus(false, false);
        return true;
      case Qt::Key_Right:
      case Qt::Key_Down:
        MoveFocus(true, false);
        return true;
      default:
        break;
    }
  }
  return QScrollArea::eventFilter(watched, event);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Keys that no control takes (Escape, Enter in an edit box, Up and Down in an edit box, Page
  // Up) change nothing: QScrollArea would scroll the window with some of them.
  QWidget::keyPressEvent(event);  // NOLINT(bugprone-parent-virtual-call): QScrollArea skipped
}
