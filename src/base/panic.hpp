#pragma once

#include "base/log.hpp"

#include <exception>
#include <functional>
#include <source_location>
#include <string>

namespace corvantile {

// A fatal failure: a broken invariant or an error nobody handles. It ends the task or thread
// that raised it (or the process, during start-up); it is never used for ordinary refusals.
class Panic : public std::exception {
public:
    Panic(std::string message, std::source_location where = std::source_location::current())
        : m_message(std::move(message)), m_where(where) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& message() const { return m_message; }
    const std::source_location& where() const { return m_where; }

private:
    std::string m_message;
    std::source_location m_where;
};

[[noreturn]] inline void panic(std::string message,
                               std::source_location where = std::source_location::current()) {
    throw Panic(std::move(message), where);
}

// What the panic lines say about one fatal failure.
struct PanicReport {
    std::string location; // "<file>:<line>" or "<unknown location>"
    std::string message;  // the text payload or "<non-string panic payload>"
};

// Describes the exception currently being handled. Call only inside a catch block.
PanicReport describe_current_exception() noexcept;

// Writes the two panic lines: "PANIC v<version> at <location>: <message>" to `log` (the
// application log by default) and "[corvantile] PANIC at <location>: <message>" to standard
// error. Any thread; never throws.
void report_panic(const PanicReport& report) noexcept;
void report_panic(const PanicReport& report, const LogSink& log) noexcept;

// Installs the process-wide hook: an exception that escapes to std::terminate is reported
// first, then the previous terminate handler runs. Main thread, once, at start-up.
void install_panic_hook();

// Runs `body`, reporting any exception that escapes it as a panic. Returns false when it
// panicked. The top of every thread and task goes through this.
bool run_catching_panics(const std::function<void()>& body) noexcept;
// The same, with the log line going to `log`.
bool run_catching_panics(const std::function<void()>& body, const LogSink& log) noexcept;

} // namespace corvantile
