// How an error that leaves an event handler reaches the user. Qt does not carry exceptions
// through its own frames, so every connected handler is wrapped with Guarded: whatever it
// throws is caught right there and reported, and the event loop goes on.
#pragma once

#include <exception>
#include <string>
#include <utility>

// Shows the error box: the message (with a full stop added by the character-code rule), titled
// with the application title, one "OK" button and the stop icon, modal for the whole program.
// Returns when the user has closed it.
void ShowErrorBox(const std::string& message);

// Reports an error that has left the handling of an event: an adc::Exception by its message,
// a standard exception by what(), anything else by a fixed message. Never throws.
void ReportEventError(std::exception_ptr error) noexcept;

// Wraps a handler for connect(): connect(button, &QPushButton::clicked, this, Guarded([this] {
// Button1Click(Button1); })).
template <class Handler>
auto Guarded(Handler handler) {
  return [handler = std::move(handler)](auto&&... args) mutable noexcept {
    try {
      handler(std::forward<decltype(args)>(args)...);
    } catch (...) {
      ReportEventError(std::current_exception());
    }
  };
}
