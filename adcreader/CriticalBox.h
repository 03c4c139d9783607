// The one message box of the program's error reports: the stop icon, one "OK" button, the text
// as plain text, modal for the whole program.
#pragma once

#include <QString>

class QWidget;

// Shows the box and returns when the user has closed it, however that was done. `owner`: the
// window the box sits over, or nullptr for a box of its own. An empty title stays empty on the
// screen.
void ShowCriticalBox(const QString& title, const QString& text, QWidget* owner);
