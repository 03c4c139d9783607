// A program that starts exactly as adcreader does, with a window factory that fails: the
// start-up's fatal path, run as a user would meet it. Exits with RunApplication's code, or 3
// when Form1 was wrong during or after the failed construction.
#include "adcreader/Application.h"
#include "adcreader/Unit1.h"
#include "decoder/Exceptions.h"

namespace {

bool form1WasTheNewObject = false;

[[gnu::noinline]] TForm1* FailToConstruct(void* storage) {
  form1WasTheNewObject = Form1 == static_cast<TForm1*>(storage);
  throw adc::EConvertError("'abc' is not a valid integer value");
}

}  // namespace

int main(int argc, char** argv) {
  const int code = RunApplication(argc > 0 ? argv[0] : "adcreader_failing_start", FailToConstruct);
  return form1WasTheNewObject && Form1 == nullptr ? code : 3;
}
