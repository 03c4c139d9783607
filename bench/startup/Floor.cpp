// The toolkit's floor for the start-up benchmark: a bare Qt program that shows the same
// fourteen controls at the same places as adcreader's window, with nothing behind them (no
// decoder, no error report, no focus rules, no scaling). It asks for the window's font as the
// window does (the same families, style hint and pixel size): finding that font, when the first
// families are not installed, is work that the toolkit does for any program that shows it.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

namespace {

template <class Control>
Control* Place(QWidget* window, const QString& text, int left, int top, int width, int height) {
  auto* control = new Control(text, window);
  control->setGeometry(left, top, width, height);
  return control;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Form1"));
  window.setGeometry(186, 115, 393, 206);
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  window.setFont(font);
  Place<QLabel>(&window, "ReceiveText", 32, 32, 61, 13);
  Place<QLineEdit>(&window, "#ADC,1,0271", 104, 24, 161, 21);
  Place<QPushButton>(&window, "Procesar", 272, 16, 75, 25);
  Place<QLabel>(&window, "ADC", 64, 96, 22, 13);
  Place<QLineEdit>(&window, "Edit2", 104, 88, 49, 21);
  Place<QLabel>(&window, "#", 176, 96, 7, 13);
  Place<QLineEdit>(&window, "Edit3", 192, 88, 41, 21);
  Place<QLabel>(&window, "Otvet", 64, 136, 26, 13);
  Place<QLineEdit>(&window, "Edit4", 104, 136, 129, 21);
  Place<QRadioButton>(&window, "V", 272, 48, 70, 17);
  Place<QRadioButton>(&window, "V", 272, 72, 70, 17);
  Place<QRadioButton>(&window, "C\"", 272, 96, 70, 17);
  Place<QRadioButton>(&window, "RT", 272, 120, 70, 17);
  Place<QRadioButton>(&window, "Nothing", 272, 144, 70, 17)->setChecked(true);
  window.show();
  return app.exec();
}
