#pragma once
// Shared pieces of the gate's tests: a service client that answers from a script, dialogs that
// answer from a script, and a real update service around them with a key made at test time.
#include <QApplication>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gate/gatehouse.hpp"
#include "gate/update_dialog.hpp"
#include "online/courier.hpp"
#include "online/endpoints.hpp"
#include "update/upkeep/upkeep_support.hpp"

namespace korvane::gate::testing {

using core::Json;
using update::testing_support::KeyPair;
using update::testing_support::payload_with;
using update::testing_support::TempDir;

inline QApplication& qt() {
    static int argc = 1;
    static char name[] = "test_gate";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);  // outlives Qt's exit-time teardown
    return *app;
}

// One answer of the service: an envelope, or a failure to throw.
using Answer = std::variant<Json, std::function<void()>>;

inline Answer unreachable() {
    return std::function<void()>([] { throw online::NetworkUnavailable("Không kết nối được máy chủ."); });
}
inline Answer error_answer(int status, const std::string& message) {
    return std::function<void()>([=] { throw online::ApiError(message, status); });
}

class ScriptedClient : public online::ApiClient {
public:
    ScriptedClient() : online::ApiClient("https://127.0.0.1:1", 5) {}
    mutable std::deque<Answer> answers;
    mutable int calls = 0;

    Json get(std::string_view, const online::Query& = {}) const override {
        ++calls;
        if (answers.empty()) throw online::NetworkUnavailable("no scripted answer left");
        Answer next = answers.front();
        if (answers.size() > 1) answers.pop_front();  // the last answer repeats
        if (auto* fail = std::get_if<std::function<void()>>(&next)) (*fail)();
        return std::get<Json>(next);
    }
};

// A real update service on a scripted client, a test key and a state store in a temporary folder.
struct Rig {
    TempDir temp;
    KeyPair keys;
    ScriptedClient client;
    online::SignatureVerifier verifier{keys.public_b64()};
    online::SecureStateStore store{temp.path / "security", "test-machine"};
    double now = 1'800'000'000.0;
    std::shared_ptr<update::UpdateService> service;

    explicit Rig(const std::string& current = "2.5.3") {
        update::UpdateService::Environment env;
        env.official_hosts = update::testing_support::kHosts;
        env.wall_clock = [this] { return now; };
        service = std::make_shared<update::UpdateService>(client, verifier, store, current, "korvane", "linux", "x64",
                                                          "stable", temp.path / "updates", env);
    }

    // A signed policy with these versions.
    Json policy(const std::string& latest, const std::string& minimum) const {
        return keys.envelope(payload_with({{"latest_version", Json(latest)}, {"minimum_supported_version", Json(minimum)}}));
    }
    void answer(std::initializer_list<Answer> answers) { client.answers = answers; }
};

struct DialogCall {
    std::string kind;  // "update" or "retry"
    QString title;
    update::UpdateDecision decision;
};

// Records each dialog and answers with the next scripted result.
class ScriptedDialogs : public GateDialogs {
public:
    std::deque<int> results;
    std::vector<DialogCall> calls;
    int quits = 0;
    std::function<void()> on_retry;

    int update_dialog(const std::shared_ptr<update::UpdateService>&, const update::UpdateDecision& decision) override {
        calls.push_back({"update", {}, decision});
        return next();
    }
    int retry_dialog(const QString& title, const QString& message) override {
        calls.push_back({"retry", title, update::UpdateDecision{.allowed = false, .update_available = false,
                                                                .force_update = true, .message = message.toStdString()}});
        if (on_retry) on_retry();
        return next();
    }
    void quit_application() override { ++quits; }
    std::vector<QString> warnings;
    void warning(QWidget*, const QString&, const QString& text) override { warnings.push_back(text); }

private:
    int next() {
        if (results.empty()) return 0;
        const int r = results.front();
        results.pop_front();
        return r;
    }
};

}  // namespace korvane::gate::testing
