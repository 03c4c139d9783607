// TElidedLabel: a one-line label that never widens its window. It asks for little width, shows
// as much of its text as fits with "…" in the middle (a path's start and its end are what tell
// it apart), and gives the whole text as its tooltip and, for a screen reader, as its name.
#pragma once

#include <QLabel>
#include <QString>

namespace adc::monitor {

class TElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TElidedLabel(QWidget* parent = nullptr);

  // The whole text; QLabel::text() is the part shown.
  void SetFullText(const QString& text);
  const QString& FullText() const { return full_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Elide();

  QString full_;
};

}  // namespace adc::monitor
