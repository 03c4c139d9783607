// Loading adcdecode's modules: shared objects (mqtt.so, influx.so) that link the libraries of
// one option each, so that only a run with that option loads them. Each exports one entry
// point, `Connection* make(const char* version, Settings* settings, int errFd)`, which makes a
// connection that takes over `settings`, or refuses a caller of another version (nullptr).
//
//   std::string why;
//   auto connection = LoadModuleConnection<TInfluxConnection>(
//       {ADC_INFLUX_MODULE_FROM_BIN, kInfluxEntryName, "--influx", "InfluxDB module", "libcurl"},
//       ADCDECODE_VERSION, settings, errFd, why);
//   // nullptr, why = "--influx is not available: ... cannot open shared object file ..."
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include "adcdecode/delivery/DeliveryCounts.h"

namespace adc::cli {

struct TModuleInfo {
  // The module's path from the running program's directory; nullptr in a build without it.
  const char* FromBin;
  const char* EntryName;    // the exported entry point
  std::string_view Option;  // the option it serves, for the messages: "--publish"
  std::string_view What;    // what it is: "MQTT module"
  std::string_view Needs;   // the library a build without it lacked: "libmosquitto"
};

struct TLoadedModule {
  void* Entry = nullptr;  // the entry point; nullptr also for a file that does not export it
  std::string Path;
  std::string Error;  // why it could not be loaded: "--publish is not available: REASON"
};

// Loads the module (never unloaded: its libraries keep handlers of their own until the process
// ends) and finds its entry point.
TLoadedModule LoadModule(const TModuleInfo& info);

template <class TConnection, class TSettings>
std::unique_ptr<TConnection> LoadModuleConnection(const TModuleInfo& info, const char* version,
                                                  TSettings& settings, int errFd,
                                                  std::string& why) {
  using TMake = TConnection* (*)(const char*, TSettings*, int);
  const TLoadedModule module = LoadModule(info);
  TConnection* made = module.Entry != nullptr
                          ? reinterpret_cast<TMake>(module.Entry)(version, &settings, errFd)
                          : nullptr;
  if (!module.Error.empty()) {
    why = module.Error;
  } else if (made == nullptr) {
    why = std::string(info.Option) + " is not available: " + module.Path + " is not the " +
          std::string(info.What) + " of adcdecode " + version;
  }
  return std::unique_ptr<TConnection>(made);
}

// The connection of a module's output (an MQTT broker, an InfluxDB server), or why there is
// none: the module could not be loaded, or the program was built without it. Without a
// connection, Start() gives that reason and the rest does nothing.
template <class TConnection>
class TModuleConnection {
 public:
  // Loads the module, whose connection takes over `settings`; in a build without it, none.
  template <class TSettings>
  TModuleConnection(const TModuleInfo& info, const char* version, TSettings& settings, int errFd) {
    if (info.FromBin == nullptr) {
      unavailable_ = std::string(info.Option) + " is not available: this adcdecode was built " +
                     "without " + std::string(info.Needs);
    } else {
      connection_ = LoadModuleConnection<TConnection>(info, version, settings, errFd, unavailable_);
    }
  }

  std::string Start() { return connection_ ? connection_->Start() : unavailable_; }
  void WaitForRoom(bool wait) {
    if (connection_) connection_->WaitForRoom(wait);
  }
  TDeliveryCounts Finish() { return connection_ ? connection_->Finish() : TDeliveryCounts{}; }

  // nullptr without a connection.
  TConnection* Get() const { return connection_.get(); }

 private:
  std::string unavailable_;  // before connection_, which the loading may set it for
  std::unique_ptr<TConnection> connection_;
};

}  // namespace adc::cli
