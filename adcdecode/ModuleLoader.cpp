#include "adcdecode/ModuleLoader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace adc::cli {

TLoadedModule LoadModule(const TModuleInfo& info) {
  TLoadedModule module;
  const std::string unavailable = std::string(info.Option) + " is not available: ";
  // The same path from the program's directory in the build tree as installed, so that each
  // program finds its own.
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    module.Error = unavailable + "cannot find the " + std::string(info.What);
    return module;
  }
  module.Path = (program.parent_path() / info.FromBin).lexically_normal().string();
  void* loaded = dlopen(module.Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (loaded == nullptr) {
    const char* why = dlerror();
    module.Error = unavailable + (why != nullptr ? std::string(why)
                                                 : "cannot find the " + std::string(info.What));
    return module;
  }
  module.Entry = dlsym(loaded, info.EntryName);
  return module;
}

}  // namespace adc::cli
