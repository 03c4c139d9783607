// How an error reaches the user. Qt does not carry exceptions through its own frames, so every
// connected handler is wrapped with Guarded: whatever it throws is caught right there and
// reported, and the event loop goes on. An error during start-up is fatal: ReportFatalError.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// Shows the error box: the message (with a full stop added by the character-code rule), titled
// with the application title, one "OK" button and the stop icon, modal for the whole program.
// Returns when the user has closed it.
void ShowErrorBox(const std::string& message);

// The message an error carries: an adc::Exception's Message(), a standard exception's what(),
// and `unknown` for anything else.
std::string ErrorMessageOf(std::exception_ptr error, std::string_view unknown);

// Reports an error that has left the handling of an event: an adc::Exception by its message,
// a standard exception by what(), anything else by a fixed message. Never throws.
void ReportEventError(std::exception_ptr error) noexcept;

// Reports an error that has ended the start-up: the "Application Error" box once the
// application object exists, else the same text on standard error. Returns the exit code, 1.
[[nodiscard]] int ReportFatalError(std::exception_ptr error) noexcept;

// Wraps a handler for connect(): connect(button, &QPushButton::clicked, this, Guarded([this] {
// Button1Click(Button1); })).
template <class Handler>
auto Guarded(Handler handler) {
  return [handler = std::move(handler)](auto&&... args) mutable noexcept {
    try {
      // A handler that takes none of the signal's arguments is called without them.
      if constexpr (std::is_invocable_v<Handler&, decltype(args)...>) {
        handler(std::forward<decltype(args)>(args)...);
      } else {
        handler();
      }
    } catch (...) {
      ReportEventError(std::current_exception());
    }
  };
}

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
std::string FatalErrorReport(std::exception_ptr error);

// The readable (demangled) name of the class of the error, e.g. "adc::EConvertError".
std::string ErrorClassName(std::exception_ptr error);

// Where the error was thrown, when that is known: the last throw on this thread, if it threw
// an object of the same type as `error`.
std::optional<TErrorSite> ErrorSiteOf(std::exception_ptr error);
