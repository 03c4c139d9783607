// The keyboard and the mouse on the window: the tab order, the arrow keys, Enter and Escape,
// the radio group, the edit boxes' selection and length, and what a screen reader is told.
#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QScrollBar>
#include <QtTest>

#include "FormTestSupport.h"

namespace {

// Pixels of a widget's picture that are (nearly) the given colour.
int PixelsOfColour(QWidget* widget, QColor colour) {
  // grab() renders the widget itself, so another window lying over it does not change the count.
  const QImage image = widget->grab().toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // The three channel differences are added up: 3 + 4 + 4 = 11 still counts, 4 + 4 + 4 = 12
      // does not. Blended pixels at the edges of letters are mostly left out this way.
      if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
              std::abs(pixel.blue() - colour.blue()) <
          12) {
        ++count;
      }
    }
  }
  return count;
}

// Sends the key to whichever widget has the focus now, so several calls in a row follow the focus
// as a user's keys would. A failed QVERIFY in here returns from this helper only; the calling test
// runs on, marked as failed.
void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focus = QApplication::focusWidget();
  QVERIFY(focus != nullptr);
  QTest::keyClick(focus, key, modifiers);
}

}  // namespace

// Qt Test runs each private slot as a test, once per row of the _data slot of the same name, with
// init and cleanup around every row. The tests rely on the state of a new form: Edit1 focused with
// its sample line selected, RadioButton5 checked, and the output boxes showing their own names.
class Form1InputTest : public QObject {
  Q_OBJECT

 private:
  // Lives from init to cleanup, so text, focus and checked button do not carry over from one row
  // to the next.
  std::unique_ptr<TForm1> form_;

  // Returns null for a name that is no radio button of the form. tabOrder uses the result at once,
  // so its "checked" column must hold a real name.
  QRadioButton* Radio(const QString& name) const { return form_->findChild<QRadioButton*>(name); }
  // QLineEdit selects its whole text on a Tab or shortcut focus reason but not on
  // OtherFocusReason, so the reason given here does not stand in for a key that a test is about to
  // check. The wait is there because the focus may change only once events are processed.
  void FocusOn(const QString& name) {
    QWidget* control = Control(*form_, name);
    QVERIFY(control != nullptr);
    control->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(FocusName(), name);
  }
  // Only the checked radio button takes the focus by Tab.
  void VerifyTabStopIsTheCheckedButton() const {
    // The casts give the braced list one element type, which the loop needs to deduce it.
    for (const QRadioButton* button : {static_cast<QRadioButton*>(form_->RadioButton1),
                                       static_cast<QRadioButton*>(form_->RadioButton2),
                                       static_cast<QRadioButton*>(form_->RadioButton3),
                                       static_cast<QRadioButton*>(form_->RadioButton4),
                                       static_cast<QRadioButton*>(form_->RadioButton5)}) {
      // TabFocus is one bit of the policy, also contained in StrongFocus, so it is masked out, not
      // compared whole. The equality works both ways: the checked button must have the bit and an
      // unchecked one must not.
      QVERIFY2(((button->focusPolicy() & Qt::TabFocus) != 0) == button->isChecked(),
               qPrintable(button->objectName()));
    }
  }

 private slots:
  // Ends only when Edit1 has the focus, the starting point several tests assume without setting
  // it. If a check fails here, Qt Test does not run the test function for that row.
  void init() {
    form_ = ShowActiveForm();
    QVERIFY(form_ != nullptr);
    QTRY_COMPARE(FocusName(), QStringLiteral("Edit1"));
  }
  // Destroys the window before the next init shows another, so that two forms do not compete for
  // the focus.
  void cleanup() { form_.reset(); }

  // --- Tab and Shift+Tab -----------------------------------------------------------------

  void tabOrder_data() {
    QTest::addColumn<QString>("checked");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<QStringList>("visits");
    // Seven visits for six stops: the sixth Tab returns to Edit1, and the seventh shows that the
    // round starts again in the same order.
    QTest::newRow("Nothing checked: six tab stops, wrapping")
        << "RadioButton5"
        << "Edit1" << false
        << QStringList{"Button1", "Edit2", "Edit3", "Edit4", "RadioButton5", "Edit1", "Button1"};
    QTest::newRow("RT checked: Tab from Edit4 lands on RT, then on Edit1")
        << "RadioButton4"
        << "Edit4" << false << QStringList{"RadioButton4", "Edit1"};
    QTest::newRow("upper V checked, Shift+Tab")
        << "RadioButton1"
        << "Edit1" << true << QStringList{"RadioButton1", "Edit4", "Edit3",       "Edit2",
                                          "Button1",      "Edit1", "RadioButton1"};
    // Focus that an arrow key or a click put on an unchecked button does not make it a tab
    // stop, and Tab goes on from where it is.
    QTest::newRow("from an unchecked radio button, forward")
        << "RadioButton5"
        << "RadioButton2" << false << QStringList{"RadioButton5", "Edit1"};
    QTest::newRow("from an unchecked radio button, backward")
        << "RadioButton5"
        << "RadioButton3" << true << QStringList{"Edit4", "Edit3"};
  }
  void tabOrder() {
    QFETCH(QString, checked);
    QFETCH(QString, start);
    QFETCH(bool, backward);
    QFETCH(QStringList, visits);
    // Comes before FocusOn, so that the focus the row asks for is set last and is where the first
    // key goes.
    Radio(checked)->setChecked(true);
    FocusOn(start);
    QStringList visited;
    // One key press for each expected visit. The names are collected and compared as a list
    // afterwards, so a mismatch is reported with its position in the round.
    for (qsizetype i = 0; i < visits.size(); ++i) {
      if (backward) {
        // Shift+Tab reaches a widget as Key_Backtab with Shift held, not as Key_Tab, so the test
        // sends it in that form.
        PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
      } else {
        PressKey(Qt::Key_Tab);
      }
      visited << FocusName();
      // An edit box entered by the keyboard has its whole text selected.
      if (const auto* edit = qobject_cast<const QLineEdit*>(QApplication::focusWidget())) {
        QCOMPARE(edit->selectedText(), edit->text());
      }
    }
    QCOMPARE(visited, visits);
    // Tab passes over the radio buttons without choosing one: the button checked at the start is
    // still the only one.
    QCOMPARE(CheckedRadioButtons(*form_), QStringList{checked});
    VerifyTabStopIsTheCheckedButton();
  }

  // --- Arrow keys ------------------------------------------------------------------------

  void arrowKeys_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("lands");
    // The arrow keys walk through all the controls in the order Edit1, Button1, Edit2 to Edit4,
    // RadioButton1 to RadioButton5, and wrap at the end. Unlike Tab they also stop at unchecked
    // radio buttons, which is why Up on RadioButton5 lands on RadioButton4 and not on Edit4.
    QTest::newRow("Down on Nothing wraps to Edit1")
        << "RadioButton5" << int(Qt::Key_Down) << "Edit1";
    QTest::newRow("Up on the checked Nothing goes to RT")
        << "RadioButton5" << int(Qt::Key_Up) << "RadioButton4";
    QTest::newRow("Up on the upper V goes to Edit4")
        << "RadioButton1" << int(Qt::Key_Up) << "Edit4";
    QTest::newRow("Left on the upper V goes to Edit4")
        << "RadioButton1" << int(Qt::Key_Left) << "Edit4";
    QTest::newRow("Right on Button1 goes to Edit2") << "Button1" << int(Qt::Key_Right) << "Edit2";
    QTest::newRow("Left on Button1 goes to Edit1") << "Button1" << int(Qt::Key_Left) << "Edit1";
    QTest::newRow("Down on Button1 goes to Edit2") << "Button1" << int(Qt::Key_Down) << "Edit2";
    QTest::newRow("Down reaches an unchecked button without checking it")
        << "RadioButton2" << int(Qt::Key_Down) << "RadioButton3";
    QTest::newRow("Right from the lower V to C\"")
        << "RadioButton2" << int(Qt::Key_Right) << "RadioButton3";
  }
  void arrowKeys() {
    QFETCH(QString, start);
    QFETCH(int, key);
    QFETCH(QString, lands);
    FocusOn(start);
    PressKey(static_cast<Qt::Key>(key));
    QCOMPARE(FocusName(), lands);
    // In a stock exclusive group of Qt an arrow key also checks the button it moves to. Here it
    // may move the focus only, so RadioButton5, checked in a new form, stays checked in every row,
    // and with it the tab stop.
    QCOMPARE(CheckedRadioButtons(*form_), QStringList{"RadioButton5"});
    VerifyTabStopIsTheCheckedButton();
    // An arrow key that lands in an edit box selects its whole text, just as Tab does.
    if (const auto* edit = qobject_cast<const QLineEdit*>(QApplication::focusWidget())) {
      QCOMPARE(edit->selectedText(), edit->text());
    }
  }

  // In an edit box the arrow keys move the caret; the window neither moves the focus nor
  // scrolls, even with scroll bars shown.
  void arrowKeysBelongToTheEditBox() {
    // Makes the window too small for its controls. Without scroll bars in use, the checks below
    // for a scroll position of 0 would hold whatever the keys did.
    form_->resize(200, 100);
    QTRY_VERIFY(form_->verticalScrollBar()->isVisible());
    FocusOn(QStringLiteral("Edit1"));
    // Also drops the selection that Edit1 starts with, so that Left moves the caret by one
    // character.
    form_->Edit1->setCursorPosition(5);
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_Left}) {
      PressKey(key);
      QCOMPARE(FocusName(), QStringLiteral("Edit1"));
      QCOMPARE(form_->verticalScrollBar()->value(), 0);
      QCOMPARE(form_->horizontalScrollBar()->value(), 0);
    }
    // Down, Up and PageDown leave the caret at 5 in a one-line box; only the final Left moves it,
    // to 4.
    QCOMPARE(form_->Edit1->cursorPosition(), 4);
  }

  // --- Enter, Escape and Space -----------------------------------------------------------

  void enterAndEscape_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("presses");
    const int none = Qt::NoModifier;
    // Enter presses the button only without Shift, Ctrl or Alt. The keypad's Enter arrives as
    // another key and carries KeypadModifier, which must not count as a modifier held by the user.
    QTest::newRow("Enter on Button1") << "Button1" << int(Qt::Key_Return) << none << true;
    QTest::newRow("keypad Enter on Button1")
        << "Button1" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true;
    QTest::newRow("Shift+Enter on Button1")
        << "Button1" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false;
    QTest::newRow("Ctrl+Enter on Button1")
        << "Button1" << int(Qt::Key_Return) << int(Qt::ControlModifier) << false;
    QTest::newRow("Alt+Enter on Button1")
        << "Button1" << int(Qt::Key_Return) << int(Qt::AltModifier) << false;
    QTest::newRow("Enter in Edit1") << "Edit1" << int(Qt::Key_Return) << none << false;
    QTest::newRow("Enter in Edit4") << "Edit4" << int(Qt::Key_Return) << none << false;
    QTest::newRow("Enter on a radio button")
        << "RadioButton5" << int(Qt::Key_Return) << none << false;
    QTest::newRow("Escape on Button1") << "Button1" << int(Qt::Key_Escape) << none << false;
    QTest::newRow("Escape in Edit1") << "Edit1" << int(Qt::Key_Escape) << none << false;
    QTest::newRow("Escape on a radio button")
        << "RadioButton5" << int(Qt::Key_Escape) << none << false;
    QTest::newRow("Space on Button1 presses it, as Qt does")
        << "Button1" << int(Qt::Key_Space) << none << true;
  }
  void enterAndEscape() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, presses);
    FocusOn(focus);
    const QString line = form_->Edit1->text();
    PressKey(static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    // The texts tell whether a press happened: a new form shows the boxes' own names, and a press
    // in the mode Nothing turns the sample line "#ADC,1,0271" into ADC, 1 and 0271.
    const QStringList outputs{form_->Edit2->text(), form_->Edit3->text(), form_->Edit4->text()};
    if (presses) {
      QCOMPARE(outputs, (QStringList{"ADC", "1", "0271"}));
    } else {
      QCOMPARE(outputs, (QStringList{"Edit2", "Edit3", "Edit4"}));
    }
    QCOMPARE(form_->Edit1->text(), line);
    QCOMPARE(FocusName(), focus);
    // Escape must not close the window, as it would a QDialog.
    QVERIFY(form_->isVisible());
    QCOMPARE(CheckedRadioButtons(*form_), QStringList{"RadioButton5"});
  }

  // --- The mouse -------------------------------------------------------------------------

  void clickOnTheButtonPressesAndFocusesIt() {
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(form_->Edit4->text(), QStringLiteral("0271"));
    QCOMPARE(FocusName(), QStringLiteral("Button1"));
    // Enter now presses it again: the boxes are refilled after being typed over.
    form_->Edit4->setText(QStringLiteral("typed"));
    PressKey(Qt::Key_Return);
    QCOMPARE(form_->Edit4->text(), QStringLiteral("0271"));
  }

  // ignoreMessage serves as a check here: Qt Test fails a test in which an announced message does
  // not appear. The two warnings therefore prove that neither the label nor a parent accepted the
  // click. Their texts must match Qt's word for word.
  void clickOnALabelDoesNothing() {
    for (QWidget* label :
         {static_cast<QWidget*>(form_->Label1), static_cast<QWidget*>(form_->Label2),
          static_cast<QWidget*>(form_->Label3), static_cast<QWidget*>(form_->Label4)}) {
      // Nothing takes the click: Qt says so for the press and the release.
      QTest::ignoreMessage(QtWarningMsg,
                           "Mouse event \"MousePress\" not accepted by receiving widget");
      QTest::ignoreMessage(QtWarningMsg,
                           "Mouse event \"MouseRelease\" not accepted by receiving widget");
      QTest::mouseClick(label, Qt::LeftButton);
      QCOMPARE(FocusName(), QStringLiteral("Edit1"));
      // Edit1 keeps the selection it had from the start, so the click did not disturb the focused
      // box either.
      QCOMPARE(form_->Edit1->selectedText(), form_->Edit1->text());
    }
    QCOMPARE(form_->Edit2->text(), QStringLiteral("Edit2"));
  }

  // --- The radio group -------------------------------------------------------------------

  // Exactly one button is checked at every moment, whatever checks them, and choosing one
  // changes no output box.
  void radioGroupStaysExclusive() {
    // Collected in a list and checked at the end, since a QVERIFY inside the slot would only
    // return from the slot. If no button is checked, the entry is an empty string, but the list is
    // still not empty and the test fails.
    QStringList violations;
    const QList<QRadioButton*> group{form_->RadioButton1, form_->RadioButton2, form_->RadioButton3,
                                     form_->RadioButton4, form_->RadioButton5};
    for (QRadioButton* button : group) {
      // A new choice emits toggled twice, from the button switched off and from the one switched
      // on. The group is counted during both signals, so a moment with two buttons checked, or
      // none, is noticed even if the end state is right.
      connect(button, &QAbstractButton::toggled, this, [&] {
        const auto checked = CheckedRadioButtons(*form_);
        if (checked.size() != 1) violations << checked.join('+');
      });
    }
    QTest::mouseClick(form_->RadioButton4, Qt::LeftButton);  // "RT"
    QCOMPARE(CheckedRadioButtons(*form_), QStringList{"RadioButton4"});
    QCOMPARE(FocusName(), QStringLiteral("RadioButton4"));
    QTest::mouseClick(form_->RadioButton4, Qt::LeftButton);  // already checked: stays
    QCOMPARE(CheckedRadioButtons(*form_), QStringList{"RadioButton4"});
    // RadioButton5 lost its check to the click on RadioButton4. Down gives it the focus and
    // nothing more, so it takes the Space to check it.
    PressKey(Qt::Key_Down);   // to Nothing, no longer checked
    PressKey(Qt::Key_Space);  // Space checks the focused button, as Qt does
    QCOMPARE(CheckedRadioButtons(*form_), QStringList{"RadioButton5"});
    PressKey(Qt::Key_Up);
    QCOMPARE(FocusName(), QStringLiteral("RadioButton4"));
    PressKey(Qt::Key_Space);
    QCOMPARE(CheckedRadioButtons(*form_), QStringList{"RadioButton4"});
    QTest::mouseClick(form_->RadioButton1, Qt::LeftButton);
    QCOMPARE(CheckedRadioButtons(*form_), QStringList{"RadioButton1"});
    QVERIFY2(violations.isEmpty(), qPrintable(violations.join(", ")));
    VerifyTabStopIsTheCheckedButton();
    // No choice of mode has decoded the line: the boxes still show the texts of a new form.
    QCOMPARE(form_->Edit2->text(), QStringLiteral("Edit2"));
    QCOMPARE(form_->Edit4->text(), QStringLiteral("Edit4"));
  }

  // --- Edit boxes ------------------------------------------------------------------------

  void enteringAnEditBox_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("selectsAll");
    QTest::newRow("Tab into Edit2") << "Button1"
                                    << "Tab"
                                    << "Edit2" << true;
    QTest::newRow("Shift+Tab into Edit4") << "RadioButton5"
                                          << "Backtab"
                                          << "Edit4" << true;
    QTest::newRow("Right arrow into Edit2") << "Button1"
                                            << "Right"
                                            << "Edit2" << true;
    QTest::newRow("Down arrow into Edit1") << "RadioButton5"
                                           << "Down"
                                           << "Edit1" << true;
    // A selection left behind in the box gives way to the whole text.
    QTest::newRow("Tab into a box with part selected") << "Edit2"
                                                       << "Tab"
                                                       << "Edit3" << true;
    QTest::newRow("mouse click into Edit3") << "Button1"
                                            << "Click"
                                            << "Edit3" << false;
  }
  // Each row sets a part selection in the box, puts the focus elsewhere and enters the box by one
  // key or click. What is selected afterwards shows whether the way in selects everything.
  void enteringAnEditBox() {
    QFETCH(QString, from);
    QFETCH(QString, how);
    QFETCH(QString, edit);
    QFETCH(bool, selectsAll);
    auto* box = form_->findChild<QLineEdit*>(edit);
    // Selects "di" of "Edit2", for example. If entering the box did nothing to the selection, this
    // part would remain and both branches below would fail.
    box->setSelection(1, 2);
    FocusOn(from);
    if (how == "Tab") PressKey(Qt::Key_Tab);
    if (how == "Backtab") PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    if (how == "Right") PressKey(Qt::Key_Right);
    if (how == "Down") PressKey(Qt::Key_Down);
    // Clicks 4 pixels from the right edge, beyond the end of the short text, so the caret goes
    // behind the last character: position 5 in "Edit3".
    if (how == "Click") QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 4, 8));
    QCOMPARE(FocusName(), edit);
    if (selectsAll) {
      QCOMPARE(box->selectedText(), box->text());
    } else {
      QVERIFY(!box->hasSelectedText());
      QCOMPARE(box->cursorPosition(), box->text().size());  // where the click was
    }
  }

  // The selection is kept but not shown while the box lacks the focus.
  void selectionHiddenWithoutFocus() {
    // The colour a focused box paints behind selected text, taken from the form's palette so that
    // the test follows the style in use.
    const QColor highlight = form_->palette().color(QPalette::Active, QPalette::Highlight);
    QCOMPARE(form_->Edit1->selectedText(), form_->Edit1->text());
    // A loose lower bound: enough to show that the highlight is painted, without depending on the
    // font's size. The check without focus below is strict, with no such pixel allowed.
    QVERIFY(PixelsOfColour(form_->Edit1, highlight) > 20);

    PressKey(Qt::Key_Tab);
    QCOMPARE(FocusName(), QStringLiteral("Button1"));
    QCOMPARE(form_->Edit1->selectedText(), form_->Edit1->text());
    QCOMPARE(PixelsOfColour(form_->Edit1, highlight), 0);

    PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(FocusName(), QStringLiteral("Edit1"));
    QVERIFY(PixelsOfColour(form_->Edit1, highlight) > 20);

    // The box's context menu, which offers to copy the selection, leaves it in view.
    QContextMenuEvent menuRequest(QContextMenuEvent::Mouse, QPoint(10, 10),
                                  form_->Edit1->mapToGlobal(QPoint(10, 10)));
    // sendEvent delivers the event before it returns and does not take ownership, so an event on
    // the stack will do. QLineEdit opens its menu without waiting for it to close, so the test
    // goes on while the menu is up.
    QApplication::sendEvent(form_->Edit1, &menuRequest);
    QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    QVERIFY(PixelsOfColour(form_->Edit1, highlight) > 20);
    // An open popup would go on taking the input, so it is closed before the focus is expected
    // back in Edit1.
    QApplication::activePopupWidget()->close();
    QTRY_COMPARE(FocusName(), QStringLiteral("Edit1"));
    QCOMPARE(form_->Edit1->selectedText(), form_->Edit1->text());
  }

  // A box the focus has passed through looks as it did before: no caret left drawn, no
  // selection shown.
  void boxLooksTheSameAfterTheFocusLeaves() {
    // Taken before Edit2 has ever had the focus, as the picture to return to.
    const QImage before = form_->Edit2->grab().toImage();
    FocusOn(QStringLiteral("Button1"));
    PressKey(Qt::Key_Tab);
    QCOMPARE(FocusName(), QStringLiteral("Edit2"));
    // Also guards the last comparison: if the focus changed nothing in the picture, equality at
    // the end would prove nothing.
    QVERIFY(form_->Edit2->grab().toImage() != before);  // its text selected
    PressKey(Qt::Key_Tab);
    QCOMPARE(FocusName(), QStringLiteral("Edit3"));
    QCOMPARE(form_->Edit2->selectedText(), form_->Edit2->text());  // kept, unseen
    QCOMPARE(form_->Edit2->grab().toImage(), before);
  }

  // No length limit: a paste of 100,000 characters is kept whole and decoded whole.
  void longPasteKeptWhole() {
    // Each added character is the last digit of its own index: the text goes on with 7, 8, 9, 0
    // and ends with 9 at index 99999. A character lost or moved on the way shows up in the
    // comparison.
    QString line = QStringLiteral("#ADC,1,");
    while (line.size() < 100000) line.append(QChar(static_cast<char16_t>(u'0' + line.size() % 10)));
    QApplication::clipboard()->setText(line);
    // The clipboard may belong to the window system and change with a delay, so the paste waits
    // until the text can be read back.
    QTRY_COMPARE(QApplication::clipboard()->text(), line);
    FocusOn(QStringLiteral("Edit1"));
    // The paste replaces the sample line; otherwise the two texts would be joined and the size
    // would be over 100000.
    form_->Edit1->selectAll();
    PressKey(Qt::Key_V, Qt::ControlModifier);
    // QLineEdit's default maximum length is 32767, which would cut the paste, so this holds only
    // if the form raises it.
    QCOMPARE(form_->Edit1->text().size(), 100000);
    QCOMPARE(form_->Edit1->text(), line);
    form_->Button1->click();
    // The mode is still Nothing, which shows the value field as it is. mid(7) skips "#ADC,1," and
    // leaves 99,993 digits.
    QCOMPARE(form_->Edit4->text(), line.mid(7));
    // Typing goes on past the old limit too.
    form_->Edit1->end(false);
    QTest::keyClicks(form_->Edit1, QStringLiteral("12"));
    QCOMPARE(form_->Edit1->text().size(), 100002);
  }

  // --- What a screen reader is told ------------------------------------------------------

  void accessibleNames_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("role");
    const int edit = QAccessible::EditableText;
    const int radio = QAccessible::RadioButton;
    // The names are what a screen reader speaks and differ from the object names used to find the
    // controls. An empty description is also checked: those controls must not offer one.
    QTest::newRow("the window") << "Form1"
                                << "Form1"
                                << "" << int(QAccessible::Window);
    QTest::newRow("input box") << "Edit1"
                               << "ReceiveText"
                               << "" << edit;
    QTest::newRow("type box") << "Edit2"
                              << "ADC"
                              << "" << edit;
    QTest::newRow("channel box") << "Edit3"
                                 << "#"
                                 << "" << edit;
    QTest::newRow("answer box") << "Edit4"
                                << "Otvet"
                                << "" << edit;
    QTest::newRow("button") << "Button1"
                            << "Procesar"
                            << "" << int(QAccessible::Button);
    // This button and the next share the name "V", so only their descriptions tell them apart.
    QTest::newRow("upper V") << "RadioButton1"
                             << "V"
                             << "voltage, 5 V over 1024 steps" << radio;
    QTest::newRow("lower V") << "RadioButton2"
                             << "V"
                             << "voltage, 5.09 V over 1023 steps" << radio;
    QTest::newRow("C and double quote") << "RadioButton3"
                                        << "C\""
                                        << "temperature" << radio;
    QTest::newRow("RT") << "RadioButton4"
                        << "RT"
                        << "" << radio;
    QTest::newRow("Nothing") << "RadioButton5"
                             << "Nothing"
                             << "" << radio;
  }
  void accessibleNames() {
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(int, role);
    // The window comes from form_ itself; the other rows look their control up by name.
    QObject* target = control == "Form1" ? form_.get() : Control(*form_, control);
    // Qt owns the interface, so it is not deleted here. The result is null for a null object too,
    // so the check below also catches a control name that was not found.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(target);
    QVERIFY(face != nullptr);
    QCOMPARE(face->text(QAccessible::Name), name);
    QCOMPARE(face->text(QAccessible::Description), description);
    QCOMPARE(int(face->role()), role);
  }
};

// Supplies main() with a QApplication, which the widgets need before the first form is made. The
// .moc file follows because a Q_OBJECT class defined in a .cpp file needs its generated code
// included after the class.
QTEST_MAIN(Form1InputTest)
#include "Form1InputTest.moc"
