#include "adcreader/Controls.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPalette>
#include <limits>

#include "adcreader/ErrorReport.h"

TLabel::TLabel(const QString& caption, QWidget* parent) : QLabel(parent) {
  // Plain text: a caption such as C" is shown as it stands, never read as markup or as a
  // shortcut letter.
  setTextFormat(Qt::PlainText);
  setText(caption);
  setMargin(0);
  setIndent(0);
  setWordWrap(false);
}

TEdit::TEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
  // Qt's default limit of 32767 characters would silently cut a long paste.
  setMaxLength(std::numeric_limits<int>::max());
  ShowSelection(false);
}

void TEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  ShowSelection(true);
  switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
      // Qt selects all here only when nothing is selected; a kept selection must give way too.
      selectAll();
      break;
    default:
      // A mouse click places the caret (mousePressEvent follows); the window's activation
      // brings back the box as it was left.
      break;
  }
}

void TEdit::focusOutEvent(QFocusEvent* event) {
  // Qt drops the selection when the focus moves to another control; the box keeps it, unseen,
  // as it keeps it when the window is deactivated, so the focus leaving is handled as that
  // case. Restoring the selection afterwards instead would leave the caret drawn.
  const bool toPopup = event->reason() == Qt::PopupFocusReason;
  QFocusEvent keeping(QEvent::FocusOut,
                      toPopup ? Qt::PopupFocusReason : Qt::ActiveWindowFocusReason);
  QLineEdit::focusOutEvent(&keeping);
  // The box's own context menu (a popup) leaves the box in charge, its selection in view.
  if (!toPopup) ShowSelection(false);
}

void TEdit::ShowSelection(bool shown) {
  if (shown) {
    // Back to the palette the box inherits.
    setPalette(QPalette());
    return;
  }
  // QLineEdit paints a selection whether it has the focus or not; painting it in the box's
  // own colours hides it without losing it.
  QPalette hidden = palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    hidden.setColor(group, QPalette::Highlight, hidden.color(group, QPalette::Base));
    hidden.setColor(group, QPalette::HighlightedText, hidden.color(group, QPalette::Text));
  }
  setPalette(hidden);
}

TButton::TButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setAutoDefault(false);
  setDefault(false);
}

void TButton::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const auto held =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (enter && held == Qt::NoModifier) {
    click();
    event->accept();
    return;
  }
  QPushButton::keyPressEvent(event);
}

TRadioButton::TRadioButton(const QString& caption, QWidget* parent)
    : QRadioButton(caption, parent) {
  setAutoExclusive(true);
  setFocusPolicy(Qt::ClickFocus);
  connect(this, &QAbstractButton::toggled, this, Guarded([this](bool) { UpdateGroupTabStops(); }));
}

void TRadioButton::focusInEvent(QFocusEvent* event) {
  // QAbstractButton::focusInEvent makes the focused button the group's tab stop; put the tab
  // stop back on the checked one.
  QRadioButton::focusInEvent(event);
  UpdateGroupTabStops();
}

bool TRadioButton::hitButton(const QPoint& pos) const {
  return rect().contains(pos);
}

void TRadioButton::UpdateGroupTabStops() {
  if (parentWidget() == nullptr) return;
  const auto group = parentWidget()->findChildren<TRadioButton*>(Qt::FindDirectChildrenOnly);
  for (TRadioButton* button : group) {
    button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
  }
}
