// The program adcreader: everything from start to end happens in RunApplication.
#include "adcreader/Application.h"

int main(int argc, char** argv) {
  return RunApplication(argc > 0 ? argv[0] : "adcreader", ConstructForm1);
}
