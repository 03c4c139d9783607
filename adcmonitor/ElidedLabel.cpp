/*
 * Keeps the whole text in full_ and gives QLabel only the cut that fits. A new text and a resize
 * both end in Elide, which measures full_ against the present contents width.
 */
#include "adcmonitor/ElidedLabel.h"

namespace adc::monitor {

namespace {
// Wide enough for a short state ("Disconnected") to show whole.
constexpr int kHintCharacters = 16;
}  // namespace

TElidedLabel::TElidedLabel(QWidget* parent) : QLabel(parent) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setWordWrap(false);
}

void TElidedLabel::SetFullText(const QString& text) {
  if (text == full_ && !text.isEmpty()) return;
  full_ = text;
  setToolTip(text);
  setAccessibleName(text);
  Elide();
}

QSize TElidedLabel::sizeHint() const {
  const QMargins margins = contentsMargins();
  return {fontMetrics().averageCharWidth() * kHintCharacters + margins.left() + margins.right(),
          QLabel::sizeHint().height()};
}

QSize TElidedLabel::minimumSizeHint() const {
  return {0, QLabel::minimumSizeHint().height()};
}

void TElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void TElidedLabel::Elide() {
  const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, contentsRect().width());
  // Skipping an unchanged text spares the label a needless new layout, which a resize could
  // otherwise ask for again and again.
  if (shown != text()) setText(shown);
}

}  // namespace adc::monitor
