// adcmonitor: a live window for an analog-to-digital converter on a serial port.
#include "adcmonitor/Startup.h"

int main(int argc, char** argv) {
  return adc::monitor::RunMonitor(argc, argv);
}
