// The golden sessions: each file of sessions/ holds the files of a small workspace and a
// transcript of what is sent to vimbo-lsp and what it answers, message by message. One test
// replays each transcript against the server and compares every message whole.
//
// In a transcript, "${root}" stands for the workspace's file URI and "${dir}" for its path.
// Steps: {"send": message}, {"raw": bytes as they are}, {"expect": message}, {"exit": status}.
// With VIMBO_LSP_RECORD=1 the test writes what the server answered into the transcript in
// place of its expect steps; the result is read and checked by hand before it is committed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "session.h"

namespace {

namespace fs = std::filesystem;
using lsp_test::json;

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Every string of value with the placeholders put in (forward) or taken out again.
json Substitute(const json& value, const std::string& dir, bool forward) {
    if (value.is_string()) {
        const std::string text = value;
        if (forward) return Replace(Replace(text, "${root}", "file://" + dir), "${dir}", dir);
        return Replace(Replace(text, "file://" + dir, "${root}"), dir, "${dir}");
    }
    if (value.is_object()) {
        json copy = json::object();
        for (const auto& [key, item] : value.items()) {
            copy[Substitute(key, dir, forward).get<std::string>()] = Substitute(item, dir, forward);
        }
        return copy;
    }
    if (value.is_array()) {
        json copy = json::array();
        for (const json& item : value) copy.push_back(Substitute(item, dir, forward));
        return copy;
    }
    return value;
}

std::vector<std::string> Sessions() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(VIMBO_SESSIONS_DIR)) {
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SessionTest : public testing::TestWithParam<std::string> {};

TEST_P(SessionTest, ServerAnswersAsTheTranscriptSays) {
    const fs::path file = fs::path(VIMBO_SESSIONS_DIR) / (GetParam() + ".json");
    std::ifstream in(file);
    json session = json::parse(in);
    lsp_test::TempFolder folder;
    const std::string dir = folder.Path();
    const json files = session.value("files", json::object());
    for (const auto& [name, text] : files.items()) {
        fs::create_directories((fs::path(dir) / name).parent_path());
        std::ofstream(fs::path(dir) / name, std::ios::binary) << text.get<std::string>();
    }
    std::vector<std::string> env;
    const json variables = session.value("env", json::array());
    for (const json& variable : variables) env.push_back(Substitute(variable, dir, true));
    lsp_test::ServerProcess server(dir, env);

    const bool record = std::getenv("VIMBO_LSP_RECORD") != nullptr;
    json recorded = json::array();
    for (const json& step : session.at("steps")) {
        if (step.contains("expect")) {
            if (record) continue;
            const std::optional<json> got = server.Receive();
            ASSERT_TRUE(got.has_value()) << "no message where the transcript expects " << step["expect"].dump();
            EXPECT_EQ(Substitute(*got, dir, false).dump(2), step["expect"].dump(2));
            continue;
        }
        if (step.contains("exit")) {
            const std::optional<int> status = server.Wait();
            ASSERT_TRUE(status.has_value()) << "the server did not end";
            if (record) {
                recorded.push_back({{"exit", *status}});
            } else {
                EXPECT_EQ(*status, step["exit"].get<int>());
            }
            continue;
        }
        if (step.contains("raw")) {
            server.SendRaw(step["raw"].get<std::string>());
        } else {
            server.Send(Substitute(step.at("send"), dir, true));
        }
        if (!record) continue;
        recorded.push_back(step);
        // A request is answered; what a notification brings comes within a moment.
        const json& sent = step.contains("send") ? step["send"] : json::object();
        const bool request = sent.contains("id") && sent.contains("method");
        for (;;) {
            const std::optional<json> got = server.Receive(request ? 10000 : 300);
            if (!got) break;
            recorded.push_back({{"expect", Substitute(*got, dir, false)}});
            if (request && got->contains("id") && (*got)["id"] == sent["id"] && !got->contains("method")) break;
        }
    }
    if (record) {
        session["steps"] = recorded;
        std::ofstream(file) << session.dump(2) << '\n';
    } else {
        // Nothing more was said than the transcript holds.
        const std::optional<json> extra = server.Receive(100);
        EXPECT_FALSE(extra.has_value()) << extra.value_or(json()).dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Golden, SessionTest, testing::ValuesIn(Sessions()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
