#include "adcreader/FatalError.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "adcreader/CriticalBox.h"
#include "adcreader/ErrorReport.h"
#include "adcreader/ProgramIdentity.h"
#include "adcreader/ThrowSite.h"

namespace {

// The program's own module, for an error whose place of throwing is not known.
TErrorSite ProgramSite() {
  return TErrorSite{ProgramFileName().toStdString(), 0};
}

// The module that holds `address`, by the dynamic loader's records (dladdr). The program's
// own module is named by its real file, whatever name it was started under.
std::optional<TErrorSite> ModuleOfAddress(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
    return std::nullopt;
  }
  Dl_info self{};
  const bool inProgram = dladdr(reinterpret_cast<const void*>(&ModuleOfAddress), &self) != 0 &&
                         self.dli_fbase == info.dli_fbase;
  TErrorSite site;
  if (inProgram) {
    site.ModuleName = ProgramSite().ModuleName;
  } else if (info.dli_fname != nullptr) {
    site.ModuleName = QFileInfo(QFile::decodeName(info.dli_fname)).fileName().toStdString();
  }
  site.Offset =
      reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  return site;
}

// The dynamic type of the error object, or nullptr when it has none.
const std::type_info* TypeOfError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (...) {
    return abi::__cxa_current_exception_type();
  }
}

}  // namespace

std::string ErrorClassName(const std::exception_ptr& error) {
  const std::type_info* type = TypeOfError(error);
  if (type == nullptr) return {};
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && readable != nullptr ? std::string(readable.get()) : type->name();
}

std::optional<TErrorSite> ErrorSiteOf(const std::exception_ptr& error) {
  const std::type_info* type = TypeOfError(error);
  const TThrowRecord last = LastThrow();
  if (type == nullptr || last.Type == nullptr || *type != *last.Type) return std::nullopt;
  // The return address points just past the call; one byte back lies inside it.
  return ModuleOfAddress(static_cast<const char*>(last.ReturnAddress) - 1);
}

std::string FatalErrorText(std::string_view className, const TErrorSite& site,
                           std::string_view message) {
  char address[17];
  std::snprintf(address, sizeof address, "%08llX", static_cast<unsigned long long>(site.Offset));
  std::string text = "Exception ";
  text.append(className).append(" in module ").append(site.ModuleName);
  text.append(" at ").append(address).append(".\n");
  text.append(message);
  // Only a final "." keeps the full stop away here (unlike the error box's rule).
  if (!message.empty() && message.back() != '.') text += '.';
  text += '\n';
  return text;
}

std::string FatalErrorReport(const std::exception_ptr& error) {
  return FatalErrorText(ErrorClassName(error), ErrorSiteOf(error).value_or(ProgramSite()),
                        ErrorMessageOf(error, ""));
}

int ReportFatalError(const std::exception_ptr& error) noexcept {
  try {
    const std::string text = FatalErrorReport(error);
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
      std::fputs(text.c_str(), stderr);
      std::fflush(stderr);
    } else {
      ShowCriticalBox(QStringLiteral("Application Error"), QString::fromStdString(text), nullptr);
    }
  } catch (...) {
    std::fputs("Application Error\n", stderr);
  }
  return 1;
}
