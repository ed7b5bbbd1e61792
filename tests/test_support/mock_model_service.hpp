#pragma once

// The mock model service of tests/real_programs (Anthropic Messages, OpenAI Chat Completions and
// Responses, Ollama, MCP) on loopback, for tests that run the published coding-agent programs;
// it ends with this object.
#include "base/child_process.hpp"
#include "test_support/temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvantile::test_support {

class MockModelService {
public:
    // On `fixed_port`, or a free one when it is 0; its files go in `folder`.
    explicit MockModelService(const std::string& folder, int fixed_port = 0) {
        using namespace std::chrono_literals;
        const std::string port_file = folder + "/mock-port";
        log_path = folder + "/mock-requests.jsonl";
        ChildCommand command("python3");
        command.args(
            {std::string(CORVANTILE_SOURCE_DIR) + "/tests/real_programs/mock_model_service.py",
             "--port", std::to_string(fixed_port), "--port-file", port_file, "--log", log_path});
        command.stdin_mode(ChildStdio::kPipe).stdout_mode(ChildStdio::kNull);
        auto spawned = Child::spawn(command);
        if (!spawned)
            throw std::runtime_error("mock service: " + spawned.error());
        m_child = std::make_unique<Child>(std::move(spawned.value()));
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!std::filesystem::exists(port_file) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        port = std::atoi(read_file(port_file).c_str());
        url = "http://127.0.0.1:" + std::to_string(port);
    }
    ~MockModelService() {
        if (m_child)
            m_child->kill_and_reap();
    }
    MockModelService(const MockModelService&) = delete;
    MockModelService& operator=(const MockModelService&) = delete;

    std::string requests() const { return read_file(log_path); }

    int port = 0;
    std::string url;
    std::string log_path;

private:
    std::unique_ptr<Child> m_child;
};

} // namespace corvantile::test_support
