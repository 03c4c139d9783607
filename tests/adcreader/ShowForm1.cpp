// Shows the window until it is closed, for tests that drive it from outside the process
// (the accessibility test). Ends by itself after a minute, should the test not close it.
#include <QApplication>
#include <QTimer>

#include "adcreader/Unit1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TForm1 form;
  form.show();
  QTimer::singleShot(60000, &app, &QCoreApplication::quit);
  return QApplication::exec();
}
