// The report of an error that ends the start-up, and what it needs to know about the error:
// the readable class name, and the module and address at which it was thrown.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

// Where an error arose: the file name (no folder) of the module and the address counted from
// the module's start.
struct TErrorSite {
  std::string ModuleName;
  std::uintptr_t Offset = 0;
};

// The text of the fatal-error box, one line break ("\n") after each of its two lines:
//   "Exception <class> in module <module> at <offset as 8 upper-case hex digits>."
//   "<message><"." unless the message is empty or already ends in ".">"
std::string FatalErrorText(std::string_view className, const TErrorSite& site,
                           std::string_view message);

// The text of the fatal-error box for an error: its class, the module and address at which it
// was thrown (the program file and 00000000 when not known), its message.
std::string FatalErrorReport(const std::exception_ptr& error);

// The readable (demangled) name of the class of the error, e.g. "adc::EConvertError".
std::string ErrorClassName(const std::exception_ptr& error);

// Where the error was thrown, when that is known: the last throw on this thread, if it threw
// an object of the same type as `error`.
std::optional<TErrorSite> ErrorSiteOf(const std::exception_ptr& error);

// Reports an error that has ended the start-up: the "Application Error" box, with no owner,
// once a widget application object exists, else the same text on standard error. Returns the
// exit code, 1.
[[nodiscard]] int ReportFatalError(const std::exception_ptr& error) noexcept;
