// How an error reaches the user. Qt does not carry exceptions through its own frames, so every
// connected handler is wrapped with Guarded: whatever it throws is caught right there and
// reported in the error box, and the event loop goes on.
#pragma once

#include <QString>

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

class QWidget;

// The window that the error boxes sit over: the application's main window once it has one.
// nullptr: none, each box stands alone. A window that is destroyed is forgotten.
void SetErrorBoxOwner(QWidget* owner);

// The longest text the error box shows whole, in characters (code points), and how many of
// them it keeps from each end of a longer one. A box lays out its whole text, which takes
// minutes for a text of millions of characters.
inline constexpr qsizetype kBoxTextMaxCharacters = 256;
inline constexpr qsizetype kBoxTextKeptAtEachEnd = 64;

// The text as the error box shows it: whole up to kBoxTextMaxCharacters; a longer one as its
// first and its last kBoxTextKeptAtEachEnd characters with "…" between. A character beyond
// U+FFFF counts as one and is never cut in half.
//   "Why?." -> "Why?."    "'" + 10^7 digits "5" + "' is not ..." -> "'555…555' is not ..."
QString ShortenedForBox(const QString& text);

// Shows the error box: the message with a full stop added by the character-code rule
// (adc::ErrorBoxText), shortened by ShortenedForBox, titled with the application title, one
// "OK" button and the stop icon, modal for the whole program. Afterwards the window that was
// active is activated again. Returns when the user has closed the box.
void ShowErrorBox(const std::string& message);

// The message an error carries: an adc::Exception's Message(), a standard exception's what(),
// and `unknown` for anything else.
std::string ErrorMessageOf(const std::exception_ptr& error, std::string_view unknown);

// Reports an error that has left the handling of an event: an adc::Exception by its message,
// a standard exception by what(), anything else by a fixed message. Never throws.
void ReportEventError(const std::exception_ptr& error) noexcept;

// Wraps a handler for connect(): connect(button, &QPushButton::clicked, this, Guarded([this] {
// Button1Click(Button1); })).
namespace detail {
// The call of Guarded(): a function template of its own, so that the branch left out is never
// instantiated (clang checks a generic lambda's calls that do not use its parameters early).
template <class Handler, class... Args>
void CallGuarded(Handler& handler, Args&&... args) noexcept {
  try {
    // A handler that takes none of the signal's arguments is called without them.
    if constexpr (std::is_invocable_v<Handler&, Args...>) {
      handler(std::forward<Args>(args)...);
    } else {
      handler();
    }
  } catch (...) {
    ReportEventError(std::current_exception());
  }
}
}  // namespace detail

template <class Handler>
auto Guarded(Handler handler) {
  return [handler = std::move(handler)](auto&&... args) mutable noexcept {
    detail::CallGuarded(handler, std::forward<decltype(args)>(args)...);
  };
}
