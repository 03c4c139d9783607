// The program's one window: the reading line, the "Procesar" button that decodes it, the three
// output boxes and the five radio buttons that choose the conversion mode.
//
//   +-----------------------------------------------------+
//   |      ReceiveText [#ADC,1,0271    ] [Procesar]        |
//   |                                   ( ) V              |
//   |                                   ( ) V              |
//   |      ADC [Edit2] # [Edit3]        ( ) C"             |
//   |                                   ( ) RT             |
//   |      Otvet [Edit4        ]        (o) Nothing        |
//   +-----------------------------------------------------+
//
// Construction builds the window and its controls hidden, at their designed places (scaled to
// the screen's font size), with the outer frame at (186, 115) and 393 x 206 pixels including
// the window manager's frame; whoever creates the window shows it.
//
// Keyboard: Tab and Shift+Tab walk Edit1, Button1, Edit2, Edit3, Edit4 and the checked radio
// button, wrapping; on the button and the radio buttons the arrow keys move to the previous or
// next of all ten controls, wrapping; Enter presses the button only while it has the focus.
#pragma once

#include <QScrollArea>
#include <array>

#include "adcreader/Controls.h"
#include "decoder/Conversion.h"

class QEvent;
class QKeyEvent;
class QObject;

// A QScrollArea gives the window its automatic scroll bars: the controls stand on one surface
// inside it that scrolls as a whole when the client area is smaller than the controls' extent.
class TForm1 : public QScrollArea {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);

  // The controls, owned by the window, in declaration order.
  TLabel* Label1;
  TEdit* Edit1;
  TButton* Button1;
  TLabel* Label2;
  TEdit* Edit2;
  TLabel* Label3;
  TEdit* Edit3;
  TLabel* Label4;
  TEdit* Edit4;
  TRadioButton* RadioButton1;
  TRadioButton* RadioButton2;
  TRadioButton* RadioButton3;
  TRadioButton* RadioButton4;
  TRadioButton* RadioButton5;

  // Decodes Edit1's line in the checked radio button's mode into Edit2, Edit3 and Edit4.
  // Throws adc::EConvertError when the value field does not read as an integer, after the
  // boxes show the type and channel texts and an empty answer. Sender is not used.
  void Button1Click(QObject* Sender);

 protected:
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::array<QWidget*, 10> FocusOrder() const;
  adc::TConversionMode CheckedMode() const;
  // Moves the focus from the focused control to the next or previous one in the focus order,
  // wrapping; tabStopsOnly skips the radio buttons that are not checked.
  bool MoveFocus(bool next, bool tabStopsOnly);
};

// The program's one window, once the start-up has begun to create it; nullptr before that and
// after a failed construction.
extern TForm1* Form1;
