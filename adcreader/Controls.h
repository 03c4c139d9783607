// The four kinds of control the window is made of, as thin layers over Qt's widgets. Each adds
// only what the window needs and Qt does not do by itself:
//
//   TLabel        plain static text, sized to its caption, linked to no control
//   TEdit         single-line edit box: no length limit; selects its whole text when entered by
//                 the keyboard (Tab, Shift+Tab, arrow keys, shortcut) but not by a mouse click;
//                 keeps its selection while it lacks the focus but does not show it
//   TButton       push button that Enter presses while it has the focus and no Shift, Ctrl or
//                 Alt is held (Qt presses a button on Enter only inside a dialog)
//   TRadioButton  radio button of an auto-exclusive group in which exactly the checked button
//                 is a tab stop (Qt makes the focused one the tab stop, checked or not); a
//                 click anywhere on it checks it (Qt takes only the circle and the caption)
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

class QFocusEvent;
class QKeyEvent;

class TLabel : public QLabel {
  Q_OBJECT

 public:
  TLabel(const QString& caption, QWidget* parent);
};

class TEdit : public QLineEdit {
  Q_OBJECT

 public:
  TEdit(const QString& text, QWidget* parent);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowSelection(bool shown);
};

class TButton : public QPushButton {
  Q_OBJECT

 public:
  TButton(const QString& caption, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class TRadioButton : public QRadioButton {
  Q_OBJECT

 public:
  TRadioButton(const QString& caption, QWidget* parent);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  // Makes the checked button of this button's group its only tab stop; the others keep taking
  // the focus by a click or from the program.
  void UpdateGroupTabStops();
};
