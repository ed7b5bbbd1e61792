/*
 * Turns an exception that nobody handled into a log line and a standard error line. Exceptions
 * arrive two ways: run_catching_panics catches what its body throws, and the terminate handler
 * rethrows the one in flight. Both describe it while it is still being handled, then report it.
 * The only state kept between calls is the previous terminate handler.
 */
#include "base/panic.hpp"

#include "base/log.hpp"
#include "base/version.hpp"

#include <cstdio>
#include <unistd.h>

namespace corvantile {

namespace {
std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void terminate_with_report() {
    // std::terminate also runs with no exception, as when a joinable std::thread is destroyed;
    // there is then nothing to describe.
    if (std::current_exception()) {
        try {
            throw;
        } catch (...) {
            report_panic(describe_current_exception());
        }
    }
    if (g_previous_terminate)
        g_previous_terminate();
    // A terminate handler must not return, so this covers a previous handler that is absent or
    // comes back.
    std::abort();
}
} // namespace

PanicReport describe_current_exception() noexcept {
    PanicReport report{"<unknown location>", "<non-string panic payload>"};
    try {
        throw;
    } catch (const Panic& p) {
        // If copying the text fails, the report keeps its placeholder, or the location already
        // set.
        try {
            report.location =
                std::string(p.where().file_name()) + ":" + std::to_string(p.where().line());
            report.message = p.message();
        } catch (...) {
        }
    } catch (const std::exception& e) {
        try {
            report.message = e.what();
        } catch (...) {
        }
    } catch (const char* text) {
        try {
            report.message = text ? text : "";
        } catch (...) {
        }
    } catch (const std::string& text) {
        try {
            report.message = text;
        } catch (...) {
        }
    } catch (...) {
    }
    return report;
}

void report_panic(const PanicReport& report) noexcept {
    report_panic(report, write_shell_log);
}

void report_panic(const PanicReport& report, const LogSink& log) noexcept {
    try {
        log("PANIC v" + std::string(kVersion) + " at " + report.location + ": " + report.message);
        const std::string line =
            "[corvantile] PANIC at " + report.location + ": " + report.message + "\n";
        // One write so the line is whole even while other threads write to standard error;
        // a closed or broken standard error only loses the line.
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
    } catch (...) {
    }
}

void install_panic_hook() {
    // A second call would store terminate_with_report as its own predecessor, which would then
    // call itself endlessly.
    g_previous_terminate = std::set_terminate(terminate_with_report);
}

bool run_catching_panics(const std::function<void()>& body) noexcept {
    return run_catching_panics(body, write_shell_log);
}

bool run_catching_panics(const std::function<void()>& body, const LogSink& log) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        report_panic(describe_current_exception(), log);
        return false;
    }
}

} // namespace corvantile
