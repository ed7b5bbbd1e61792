#pragma once

// A PulseAudio server of the test's own, on a socket in a temp folder, with one null sink
// ("huddle_sink", described "Huddle-Test-Speaker") and null sources ("huddle_source",
// "Huddle-Test-Mic", and "huddle_source_b", "Huddle-Test-Mic-B"): the sound server of the huddle
// tests. Its address goes to PULSE_SERVER; the test's own clients keep their cookie and runtime
// folder in the binary's private folder (private_sound_clients.hpp).
#include "base/child_process.hpp"
#include "test_support/private_sound_clients.hpp"
#include "test_support/temp_dir.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvantile::test_support {

class NullSoundServer {
public:
    NullSoundServer() { start(); }
    NullSoundServer(const NullSoundServer&) = delete;
    NullSoundServer& operator=(const NullSoundServer&) = delete;
    std::string address;

    // Starts the server on its socket (the same address every time), with fresh devices.
    void start() {
        const std::string socket = m_dir.path() + "/native";
        ChildCommand command("pulseaudio");
        command
            .args({"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--disable-shm", "-L",
                   "module-null-sink sink_name=huddle_sink "
                   "sink_properties=device.description=Huddle-Test-Speaker",
                   "-L", "module-null-source source_name=huddle_source description=Huddle-Test-Mic",
                   "-L",
                   "module-null-source source_name=huddle_source_b description=Huddle-Test-Mic-B",
                   "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"})
            .set_env("HOME", m_dir.path())
            .set_env("XDG_RUNTIME_DIR", m_dir.path())
            .remove_env("PULSE_RUNTIME_PATH")
            .remove_env("PULSE_COOKIE");
        auto child = Child::spawn(command);
        EXPECT_TRUE(child) << child.error();
        if (child)
            m_server.emplace(std::move(*child));
        // The socket comes last, after every device exists.
        for (int i = 0; i < 2000 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        address = "unix:" + socket;
    }

    // Stops the server as a desktop's sound server stops (SIGTERM): its clients' connections
    // close, and its socket is gone once it has ended. True when it ended.
    bool stop() {
        if (!m_server)
            return false;
        m_server->signal(SIGTERM);
        auto ended = m_server->wait_for(std::chrono::seconds(20));
        const bool stopped = ended && ended->has_value();
        m_server.reset();
        std::error_code ignored;
        std::filesystem::remove(m_dir.path() + "/native", ignored);
        return stopped;
    }

    // Stops the server and starts it again on the same address.
    bool restart() {
        const bool stopped = stop();
        start();
        return stopped && m_server && std::filesystem::exists(m_dir.path() + "/native");
    }

    // What `pactl <args>` prints about this server ("" when it could not run).
    std::string pactl(const std::vector<std::string>& args) const {
        ChildCommand command("pactl");
        command.args(args).set_env("PULSE_SERVER", address).stdout_mode(ChildStdio::kPipe);
        auto child = Child::spawn(command);
        if (!child)
            return "";
        UniqueFd out = child->take_stdout();
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(out.get(), buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        (void)child->wait();
        return text;
    }

    // The sources the server's record streams record from, by their names, one per stream
    // (`pactl list source-outputs`), leaving out the test's own monitors of a sink.
    std::vector<std::string> recording_sources() const {
        std::vector<std::string> sources;
        const std::string shorts = pactl({"list", "short", "sources"});
        std::map<std::string, std::string> names; // index -> name
        std::istringstream lines(shorts);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string index, name;
            fields >> index >> name;
            names[index] = name;
        }
        std::istringstream outputs(pactl({"list", "short", "source-outputs"}));
        for (std::string line; std::getline(outputs, line);) {
            std::istringstream fields(line);
            std::string index, source;
            fields >> index >> source;
            const std::string name = names.count(source) ? names[source] : source;
            if (name.size() < 8 || name.substr(name.size() - 8) != ".monitor")
                sources.push_back(name);
        }
        return sources;
    }

private:
    TempDir m_dir;
    std::optional<Child> m_server;
};

} // namespace corvantile::test_support
