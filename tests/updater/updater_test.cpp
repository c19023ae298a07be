// The updater and its plugin against a local stand-in for the download server, with keys and
// signatures made by the minisign tool.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/updater/plugin.hpp"
#include "desktop/updater/updater.hpp"
#include "json/value.hpp"
#include "support/hostile_json.hpp"
#include "support/temp_dir.hpp"
#include "updater/fake_update_server.hpp"
#include "updater/signer.hpp"
#include "util/base64.hpp"

namespace dunmora::desktop::updater {
namespace {

using namespace std::chrono_literals;
using testing::FakeUpdateServer;
using testing::Route;

// Exercises the real updater and plugin over loopback HTTP, with the network, the signatures and
// the failures real and just the installer run replaced by a recorder. Control runs check,
// download, install: the check remembers a newer update, the download fetches and verifies it, and
// the install hands the verified bytes to the runner once. Direct tests call these steps
// themselves; plugin tests send commands and wait on a Recorder. Settings are handed over when an
// Updater is made, so a test changes them first. The runner is shared by a fixture's updaters, so
// its runs add up.
class RecordingRunner final : public InstallerRunner {
public:
    util::Expected<void> run(std::string_view bytes, const InstallerFile& file) override {
        std::lock_guard lock(mutex);
        // The bytes come as a view that need not outlive the call, so a copy is kept for the
        // comparison afterwards.
        runs.push_back({std::string(bytes), file.name});
        return {};
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> runs;
};

// What the plugin sent: the reply, the channel messages, whether the program was ended.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    // Two layers: the optional tells whether an answer came, the Expected inside whether it was a
    // success. So *rec.reply tests for success and **rec.reply is the value.
    std::optional<util::Expected<json::Value>> reply;
    std::vector<std::string> order;  // "reply", "end", and each channel message
    std::vector<json::Value> events;
    bool ended = false;

    ipc::Invocation call(const std::string& command, json::Value args) {
        ipc::Invocation c;
        c.command = "plugin:updater|" + command;
        c.args = std::move(args);
        c.window = "main";
        c.reply = [this](util::Expected<json::Value> r) {
            std::lock_guard lock(mutex);
            reply.emplace(std::move(r));
            order.push_back("reply");
            changed.notify_all();
        };
        c.send_channel = [this](std::string_view ref, std::string message) {
            std::lock_guard lock(mutex);
            // The tests' commands name channel 7. A message for another channel is turned down and
            // left out of the records, so a mixed-up reference shows as missing events.
            if (ref != "__CHANNEL__:7") return false;
            events.push_back(json::Value::parse(message));
            order.push_back(events.back().value("event", "?"));
            return true;
        };
        return c;
    }
    void end() {
        std::lock_guard lock(mutex);
        ended = true;
        order.push_back("end");
        changed.notify_all();
    }
    // Waits for the reply (and, when `end` is expected, for the end after it).
    bool wait(bool for_end, std::chrono::seconds deadline = 20s) {
        std::unique_lock lock(mutex);
        // The predicate reads stored state, so a reply that arrived before the wait counts. After
        // the deadline the result is false and the test fails instead of hanging.
        return changed.wait_for(lock, deadline, [&] { return reply.has_value() && (!for_end || ended); });
    }
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        signer.make_key("release");
        signer.make_key("other");
        installer = "MZ" + std::string(300 * 1024, 'i');  // several reads' worth
        // The cast keeps the low eight bits of the position: 0 at 0, 97 at 97, 194 at 194, 35 at
        // 291. The body thus holds zero bytes and bytes above 127, which any handling as text
        // would spoil.
        for (std::size_t i = 0; i < installer.size(); i += 97) installer[i] = static_cast<char>(i);
        settings.endpoint = server.url("/dunmora-latest.json");
        settings.pubkey_base64 = signer.public_key_base64("release");
        // Long enough for a loaded machine's loopback: a check that stalls fails the test.
        settings.stall = 2s;
    }

    // Sets the manifest alone and takes the signature as it is given, so a test can pair a
    // manifest with a wrong signature, or with an installer that is served differently or not at
    // all.
    void publish(const std::string& version, const std::string& signature, const std::string& path = "/dl/dunmora-setup.exe") {
        json::Value m = {{"version", version},
                         {"notes", "What is new."},
                         {"pub_date", "2026-12-01T10:00:00Z"},
                         {"platforms",
                          {{"windows-x86_64", {{"url", server.url(path)}, {"signature", util::base64_encode(signature)}}}}}};
        server.route("/dunmora-latest.json", Route{200, m.dump()});
    }
    void publish_good(const std::string& version = "1.0.2") {
        publish(version, signer.sign("release", installer));
        server.route("/dl/dunmora-setup.exe", Route{200, installer});
    }
    // Each call makes an updater that remembers no earlier check, with the settings as they are
    // now; changes to settings belong before it.
    std::shared_ptr<Updater> make_updater() {
        return std::make_shared<Updater>(settings, infra::http::make_beast_client(), runner);
    }

    testing::TempDir dir;
    testing::Signer signer{dir.path()};
    FakeUpdateServer server;
    Settings settings;
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    std::string installer;
};

TEST_F(UpdaterTest, CheckFindsOnlyANewerVersion) {
    publish_good("1.0.2");
    auto updater = make_updater();
    auto found = updater->check();
    ASSERT_TRUE(found) << found.error();
    // The outer result says that the check worked, the inner optional that it found something
    // newer. "No update" is thus a success without a value.
    ASSERT_TRUE(*found);
    EXPECT_EQ(update_json(**found).dump(),
              R"({"body":"What is new.","currentVersion":"1.0.1","date":"2026-12-01T10:00:00Z","version":"1.0.2"})");
    // A check asks for the manifest and nothing else; the installer is not fetched until download.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/dunmora-latest.json"});

    // The same updater found 1.0.2 just before, so the failing download and install below also
    // show that a check without an update drops the earlier find.
    for (const char* version : {"1.0.1", "1.0.0", "0.1.0", "1.0.1-rc.2"}) {
        publish_good(version);
        auto none = updater->check();
        ASSERT_TRUE(none) << version << ": " << none.error();
        EXPECT_FALSE(*none) << version;
        // A replayed older manifest leaves nothing to download or install.
        EXPECT_FALSE(updater->download({}));
        EXPECT_FALSE(updater->install());
    }
    EXPECT_TRUE(runner->runs.empty());
}

TEST_F(UpdaterTest, CheckFailuresAreErrors) {
    auto updater = make_updater();
    server.route("/dunmora-latest.json", Route{404, "missing"});
    auto missing = updater->check();
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
    // The status decides before the body is read as a manifest: the error has to name 500.
    server.route("/dunmora-latest.json", Route{500, "{}"});
    auto broken = updater->check();
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("500"), std::string::npos) << broken.error();
    server.route("/dunmora-latest.json", Route{200, "<html>"});
    EXPECT_FALSE(updater->check());
    // The header announces all 19 bytes, five are sent, and the connection then stays open and
    // silent. The stall limit of two seconds is what ends the wait.
    server.route("/dunmora-latest.json", Route{200, R"({"version":"1.0.2"})", true, std::nullopt, 5});
    auto stalled = updater->check();
    ASSERT_FALSE(stalled);
    EXPECT_NE(stalled.error().find("stalled"), std::string::npos) << stalled.error();
}

// A manifest holding a value the parser cannot hold or read (the manifest is not signed: a
// faulty server is enough) is refused as any manifest that is not a JSON object; the next
// check reads the next manifest.
TEST_F(UpdaterTest, AManifestHoldingAHostileValueIsRefusedAsNotAManifest) {
    auto updater = make_updater();
    for (const auto& hostile : testing::hostile_values()) {
        SCOPED_TRACE(hostile.name);
        // The value's raw text is spliced in unquoted, since building it through json::Value would
        // need the parser to hold it first.
        server.route("/dunmora-latest.json",
                     Route{200, R"({"version":"1.0.2","notes":"n","pub_date":)" + hostile.text +
                                    R"(,"platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"});
        // Declared outside the macro, because the assignment sits inside ASSERT_NO_THROW and the
        // result is needed after it.
        util::Expected<std::optional<Update>> refused = util::fail("not checked");
        ASSERT_NO_THROW(refused = updater->check());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "the update manifest is not a JSON object");
        // The same updater goes on to a good manifest, so a refused one must leave nothing behind
        // that spoils the next check.
        publish_good("1.0.2");
        auto found = updater->check();
        ASSERT_TRUE(found) << found.error();
        EXPECT_TRUE(*found);
    }
    EXPECT_TRUE(runner->runs.empty());
}

// A manifest or an installer address that is plain http to another machine is refused before
// any request: an attacker on the path could serve an older, genuinely signed installer.
TEST_F(UpdaterTest, PlainHttpToAnotherMachineIsRefused) {
    const std::string refusal = "updates are accepted over https only: ";
    for (const char* endpoint : {"http://download.example/dunmora-latest.json", "http://127.0.0.2/dunmora-latest.json"}) {
        settings.endpoint = endpoint;
        auto refused = make_updater()->check();
        ASSERT_FALSE(refused) << endpoint;
        // The full text is compared: the step that failed, then the rule, then the address as it
        // was configured.
        EXPECT_EQ(refused.error(), "could not fetch the update manifest: " + refusal + endpoint);
    }
    EXPECT_TRUE(server.requests().empty());

    settings.endpoint = server.url("/dunmora-latest.json");
    // The last colon is the one before the port; the first follows "http". The port lets the
    // localhost addresses below reach this same server.
    const std::string port = server.url("").substr(server.url("").rfind(':') + 1);
    const std::vector<std::pair<std::string, bool>> installers = {
        {"http://download.example/dunmora-setup.exe", false},
        {"http://127.0.0.1@download.example/dunmora-setup.exe", false},
        {"http://localhost.example:" + port + "/dunmora-setup.exe", false},
        {server.url("/dl/dunmora-setup.exe"), true},
        {"http://localhost:" + port + "/dl/dunmora-setup.exe", true},
    };
    for (const auto& [address, allowed] : installers) {
        SCOPED_TRACE(address);
        json::Value m = {{"version", "1.0.2"},
                         {"platforms",
                          {{"windows-x86_64", {{"url", address}, {"signature", util::base64_encode(signer.sign("release", installer))}}}}}};
        server.route("/dunmora-latest.json", Route{200, m.dump()});
        server.route("/dl/dunmora-setup.exe", Route{200, installer});
        auto updater = make_updater();
        // The check succeeds even when the installer's address will be refused: that address is
        // tested when the download starts, which is why the refusal below speaks of the download.
        ASSERT_TRUE(updater->check());
        auto done = updater->download({});
        if (allowed) {
            EXPECT_TRUE(done) << done.error();
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), "could not download the update: " + refusal + address);
        }
    }
    // The two endpoints refused earlier add nothing to this count, and neither do the three
    // refused installers.
    EXPECT_EQ(server.requests().size(), 5u + 2u);  // five manifests, the two allowed installers
}

TEST_F(UpdaterTest, DownloadVerifiesAndInstallRunsTheExactBytesOnce) {
    publish_good();
    auto updater = make_updater();
    ASSERT_TRUE(*updater->check());
    std::vector<std::string> seen;
    std::uint64_t total = 0;
    GetEvents events;
    events.started = [&](std::optional<std::uint64_t> length) {
        seen.push_back("started:" + (length ? std::to_string(*length) : std::string("none")));
    };
    events.chunk = [&](std::size_t n) {
        // How the body is cut into chunks depends on the network, so a run of chunks is kept as
        // one entry and the sizes are summed. The expected list is then "started:307202" and
        // "chunk", however many reads it took.
        if (seen.empty() || seen.back() != "chunk") seen.push_back("chunk");
        total += n;
    };
    const auto done = updater->download(events);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(seen, (std::vector<std::string>{"started:" + std::to_string(installer.size()), "chunk"}));
    EXPECT_EQ(total, installer.size());
    // The runner must get the bytes that were verified, so they are compared in full with what was
    // signed, not just by length.
    ASSERT_TRUE(updater->install());
    ASSERT_EQ(runner->runs.size(), 1u);
    EXPECT_EQ(runner->runs[0].first, installer);
    EXPECT_EQ(runner->runs[0].second, "dunmora-setup.exe");
    // Once only.
    EXPECT_FALSE(updater->install());
    EXPECT_EQ(runner->runs.size(), 1u);
}

TEST_F(UpdaterTest, BadSignaturesNeverReachTheRunner) {
    struct Case {
        const char* name;
        // A function, so that the signature is made when its case comes up in the loop.
        std::function<std::string()> signature;
        std::string served;
    };
    auto changed = installer;
    // Position 1000 is no multiple of 97, so it holds 'i', which becomes 'I'. The length stays the
    // same, and the signature is the one thing that can show the change.
    changed[1000] ^= 0x20;
    const std::vector<Case> cases = {
        {"another key", [&] { return signer.sign("other", installer); }, installer},
        {"changed byte", [&] { return signer.sign("release", installer); }, changed},
        {"legacy form, changed byte", [&] { return signer.sign("release", installer, true); }, changed},
        {"garbage", [] { return std::string("garbage"); }, installer},
        {"truncated", [&] { auto s = signer.sign("release", installer); return s.substr(0, s.size() - 20); }, installer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish("1.0.2", c.signature());
        server.route("/dl/dunmora-setup.exe", Route{200, c.served});
        auto updater = make_updater();
        // Even "garbage" passes here: the check reads the signature as text, and the download is
        // where it is parsed and verified.
        ASSERT_TRUE(*updater->check());
        const auto done = updater->download({});
        ASSERT_FALSE(done);
        // A refused download must leave nothing ready to run, so an install right after it fails
        // as well.
        EXPECT_FALSE(updater->install());
    }
    EXPECT_TRUE(runner->runs.empty());

    // The legacy form signed right is accepted.
    publish("1.0.2", signer.sign("release", installer, true));
    server.route("/dl/dunmora-setup.exe", Route{200, installer});
    auto updater = make_updater();
    ASSERT_TRUE(*updater->check());
    const auto legacy = updater->download({});
    EXPECT_TRUE(legacy) << legacy.error();
}

TEST_F(UpdaterTest, DownloadFailures) {
    // The signature is right for the real installer, so each failure below comes from the transfer
    // and not from verification.
    const auto sig = signer.sign("release", installer);
    struct Case {
        const char* name;
        Route route;
        const char* error;
    };
    // The bound lies between the two body sizes: the stalled bodies of 100 KiB stay below 200 KiB
    // and fail by stalling, while the 300 KiB body passes it and fails by size.
    settings.max_download_bytes = 200 * 1024;
    std::string big(300 * 1024, 'b');
    // An oversized body is caught in two ways: by the announced length when there is one, and
    // otherwise by counting what arrives.
    const std::vector<Case> cases = {
        {"404", Route{404, "no"}, "404"},
        {"500", Route{500, "no"}, "500"},
        {"stalled", Route{200, installer.substr(0, 100 * 1024), true, std::nullopt, 1000}, "stalled"},
        {"stalled without length", Route{200, installer.substr(0, 100 * 1024), false, std::nullopt, 1000}, "stalled"},
        {"claims too much", Route{200, "x", true, 600ull * 1024 * 1024}, "larger than"},
        {"too much without length", Route{200, big, false}, "larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish("1.0.2", sig);
        server.route("/dl/dunmora-setup.exe", c.route);
        auto updater = make_updater();
        ASSERT_TRUE(*updater->check());
        bool started = false;
        GetEvents events;
        events.started = [&](std::optional<std::uint64_t>) { started = true; };
        const auto t0 = std::chrono::steady_clock::now();
        const auto done = updater->download(events);
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
        // A stalled connection is left open by the server, so without the stall limit the download
        // would go on waiting. The margin over two seconds leaves room for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
        // The announced 600 MiB is refused from the header alone, before the page hears of a
        // start. The case without a length can start before it is found too large, so it is not
        // held to this.
        if (std::string(c.name) == "claims too much") {
            EXPECT_FALSE(started);
        }
        EXPECT_FALSE(updater->install());
    }
    EXPECT_TRUE(runner->runs.empty());
}

TEST_F(UpdaterTest, TheDefaultBoundIs512MiB) {
    publish("1.0.2", signer.sign("release", installer));
    // One byte over the bound, 536870913, is announced and a single byte sent, so the default is
    // tested without moving half a gigabyte. max_download_bytes is left as Settings has it.
    server.route("/dl/dunmora-setup.exe", Route{200, "x", true, 512ull * 1024 * 1024 + 1});
    auto updater = make_updater();
    ASSERT_TRUE(*updater->check());
    const auto done = updater->download({});
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("larger than 512 MiB"), std::string::npos) << done.error();
}

TEST_F(UpdaterTest, PluginDownloadAndInstallStreamsEventsThenEndsTheProgram) {
    for (bool with_length : {true, false}) {
        SCOPED_TRACE(with_length ? "with Content-Length" : "without Content-Length");
        publish_good();
        // Replaces the route publish_good has just set, with the same bytes but with or without
        // the length header.
        server.route("/dl/dunmora-setup.exe", Route{200, installer, with_length});
        // Declared before the plugin, so it is destroyed after it: the plugin's threads call back
        // into it until they have ended.
        Recorder rec;
        auto plugin = make_plugin({make_updater(), [&] { rec.end(); }});
        EXPECT_EQ(plugin->name(), "updater");

        auto check = rec.call("check", json::Value::object());
        // True means that the plugin took the command, not that it worked; the outcome comes
        // through the reply.
        ASSERT_TRUE(plugin->invoke("check", check));
        ASSERT_TRUE(rec.wait(false));
        ASSERT_TRUE(*rec.reply) << rec.reply->error();
        EXPECT_EQ((**rec.reply).at("version"), "1.0.2");
        EXPECT_EQ((**rec.reply).at("currentVersion"), "1.0.1");
        // Without this the next wait would return at once with the check's reply. The order is
        // cleared too, so that "Started" can be its first entry.
        rec.reply.reset();
        rec.order.clear();

        auto call = rec.call("download_and_install", {{"onEvent", "__CHANNEL__:7"}});
        ASSERT_TRUE(plugin->invoke("download_and_install", call));
        // Waits for the reply and the end together, so the order below is complete when it is
        // read.
        ASSERT_TRUE(rec.wait(true));
        ASSERT_TRUE(*rec.reply) << rec.reply->error();
        EXPECT_TRUE((**rec.reply).is_null());

        // Started, then Progress events, then Finished, then the end (the program says it ends
        // before the page hears of the success), then the reply.
        ASSERT_GE(rec.order.size(), 5u);
        EXPECT_EQ(rec.order.front(), "Started");
        EXPECT_EQ(rec.order[rec.order.size() - 3], "Finished");
        EXPECT_EQ(rec.order[rec.order.size() - 2], "end");
        EXPECT_EQ(rec.order.back(), "reply");
        std::uint64_t sum = 0;
        // Skips the first event and the last, Started and Finished. What lies between must all be
        // Progress, and the lengths must add up to the whole installer.
        for (std::size_t i = 1; i + 1 < rec.events.size(); ++i) {
            EXPECT_EQ(rec.events[i].at("event"), "Progress");
            sum += rec.events[i].at("data").at("chunkLength").get<std::uint64_t>();
        }
        EXPECT_EQ(sum, installer.size());
        // An unknown length is sent as an explicit null, so the page finds the key in both cases.
        EXPECT_EQ(rec.events.front().at("data").at("contentLength"),
                  with_length ? json::Value(installer.size()) : json::Value(nullptr));
        EXPECT_FALSE(rec.events.back().contains("data"));
    }
    // One run for each round of the loop, since both plugins were given the same runner.
    ASSERT_EQ(runner->runs.size(), 2u);
    EXPECT_EQ(runner->runs[0].first, installer);
    EXPECT_EQ(runner->runs[1].first, installer);
}

TEST_F(UpdaterTest, PluginRefusesABadSignatureAndKeepsRunning) {
    publish("1.0.2", signer.sign("other", installer));
    server.route("/dl/dunmora-setup.exe", Route{200, installer});
    Recorder rec;
    auto plugin = make_plugin({make_updater(), [&] { rec.end(); }});
    auto check = rec.call("check", json::Value::object());
    ASSERT_TRUE(plugin->invoke("check", check));
    ASSERT_TRUE(rec.wait(false));
    ASSERT_TRUE(*rec.reply) << rec.reply->error();
    rec.reply.reset();
    rec.order.clear();
    auto call = rec.call("download_and_install", {{"onEvent", "__CHANNEL__:7"}});
    ASSERT_TRUE(plugin->invoke("download_and_install", call));
    // Waits for the reply alone: no end is expected, and waiting for one would use up the whole
    // deadline.
    ASSERT_TRUE(rec.wait(false));
    ASSERT_FALSE(*rec.reply);
    EXPECT_NE(rec.reply->error().find("signature"), std::string::npos) << rec.reply->error();
    EXPECT_EQ(rec.order.back(), "reply");
    // Started and Progress may have been sent while the bytes came in, but Finished has to wait
    // for the signature, so a page that waits for it is not told of a success.
    EXPECT_EQ(std::count(rec.order.begin(), rec.order.end(), "Finished"), 0);
    EXPECT_FALSE(rec.ended);
    EXPECT_TRUE(runner->runs.empty());
}

// A transport that throws instead of answering.
class ThrowingClient final : public infra::http::HttpClient {
public:
    // A plain function pointer is enough, because lambdas without captures convert to one.
    explicit ThrowingClient(void (*raise)()) : raise_(raise) {}
    util::Expected<infra::http::Response> send(const infra::http::Request&, infra::http::CancelSignal*,
                                               const infra::http::Progress&) override {
        raise_();
        // The function must return something as far as its type goes; the functions used here
        // throw before this line.
        return util::fail("not reached");
    }

private:
    void (*raise_)();
};

// A command whose work throws, whatever it throws, answers with the failure's text; the
// program goes on (no std::terminate), and the plugin answers the next command.
TEST_F(UpdaterTest, PluginAnswersACommandThatThrowsWithItsError) {
    // The two cases take different ways: a standard exception gives its own text, while a thrown
    // int has none and gives "unknown failure". Both are prefixed with the full command name.
    const struct {
        const char* name;
        void (*raise)();
        const char* reply;
    } cases[] = {
        {"a standard exception", [] { throw std::out_of_range("number overflow parsing '1e400'"); },
         "command plugin:updater|check failed: number overflow parsing '1e400'"},
        {"something else", [] { throw 42; }, "command plugin:updater|check failed: unknown failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        auto plugin = make_plugin({std::make_shared<Updater>(settings, std::make_shared<ThrowingClient>(c.raise), runner),
                                   [&] { rec.end(); }});
        // The second round shows that the failure of the first left the plugin able to take and
        // answer another command.
        for (int round = 0; round < 2; ++round) {
            auto check = rec.call("check", json::Value::object());
            ASSERT_TRUE(plugin->invoke("check", check));
            ASSERT_TRUE(rec.wait(false)) << "round " << round;
            ASSERT_FALSE(*rec.reply);
            EXPECT_EQ(rec.reply->error(), c.reply);
            rec.reply.reset();
        }
        EXPECT_FALSE(rec.ended);
    }
}

// A manifest holding a value the reader cannot take: the check answers with an error, and a
// later check of a good manifest finds its update.
TEST_F(UpdaterTest, PluginAnswersAnUnreadableManifestWithAnError) {
    Recorder rec;
    auto plugin = make_plugin({make_updater(), [&] { rec.end(); }});
    // Clears the old reply, sends a check and returns a copy of the answer, which stays valid when
    // the next call clears the reply. If none came, it returns a failure instead of reading an
    // empty optional.
    auto check = [&] {
        rec.reply.reset();
        auto call = rec.call("check", json::Value::object());
        EXPECT_TRUE(plugin->invoke("check", call));
        EXPECT_TRUE(rec.wait(false));
        return rec.reply.value_or(util::Expected<json::Value>(util::fail("no reply")));
    };
    for (const auto& value : testing::hostile_values()) {
        SCOPED_TRACE(value.name);
        // Here the value sits in notes, and the answer is checked through the plugin. The rest of
        // the manifest is well formed, so the value is what makes it fail.
        server.route("/dunmora-latest.json",
                     Route{200, R"({"version":"1.0.2","notes":)" + value.text +
                                    R"(,"platforms":{"windows-x86_64":{"url":"http://127.0.0.1/x.exe","signature":"x"}}})"});
        const auto refused = check();
        EXPECT_FALSE(refused);
    }
    // The same plugin and updater are used again, so the good manifest is read after all the
    // refused ones.
    publish_good();
    const auto found = check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->at("version"), "1.0.2");
}

// A transport that holds every request until it is cancelled (or let go by the test).
class HoldingClient final : public infra::http::HttpClient {
public:
    util::Expected<infra::http::Response> send(const infra::http::Request&, infra::http::CancelSignal* cancel,
                                               const infra::http::Progress&) override {
        // let_go takes mutex_, so it would block for good if it ran on this thread with the lock
        // held. Subscribing before the lock is taken avoids that, and the subscription also ends
        // after the lock is released.
        infra::http::CancelSubscription subscription(cancel, [this] { let_go(); });
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        // gone_ stays set, so a cancel that comes before the wait is not lost. The 30 seconds
        // bound the request if none comes; the result is kCancelled either way.
        changed_.wait_for(lock, 30s, [&] { return gone_; });
        return util::fail(infra::http::kCancelled);
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        gone_ = true;
        changed_.notify_all();
    }
    // Returns once a request has really entered send, so the caller knows that there is something
    // in flight to cancel.
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return held_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool gone_ = false;
};

// The plugin owns its command threads: when it stops (at the program's end, or when it goes)
// a request in flight gives up, its command answers, and the thread has ended before stop()
// returns; a command after that is refused at once.
TEST_F(UpdaterTest, PluginStopEndsItsCommandsBeforeItReturns) {
    for (const bool by_destructor : {false, true}) {
        SCOPED_TRACE(by_destructor ? "the plugin goes" : "stop()");
        Recorder rec;
        auto client = std::make_shared<HoldingClient>();
        auto plugin = make_plugin({std::make_shared<Updater>(settings, client, runner), [&] { rec.end(); }});
        auto check = rec.call("check", json::Value::object());
        ASSERT_TRUE(plugin->invoke("check", check));
        // Without this wait the stop could come before the request began, and the test would not
        // show that a running one is given up.
        ASSERT_TRUE(client->wait_held());
        if (by_destructor) plugin.reset();
        else plugin->stop();
        {
            std::lock_guard lock(rec.mutex);
            // There is no waiting here on purpose of the check: the reply must already be present
            // when stop() or the destructor returns, which shows that the command's thread was
            // waited for.
            EXPECT_TRUE(rec.reply.has_value()) << "stop() returned before the command answered";
            if (rec.reply) {
                ASSERT_FALSE(*rec.reply);
                EXPECT_NE(rec.reply->error().find(infra::http::kCancelled), std::string::npos) << rec.reply->error();
            }
        }
        client->let_go();  // (for a plugin that did not wait)
        // After the reset there is no plugin left to send another command to.
        if (by_destructor) continue;
        rec.wait(false, 20s);
        rec.reply.reset();
        auto later = rec.call("check", json::Value::object());
        // The command still counts as the plugin's own after the stop: invoke returns true and the
        // refusal comes as the reply.
        ASSERT_TRUE(plugin->invoke("check", later));
        // Taken after invoke, because the reply callback locks the same mutex on this thread and
        // would block if it were already held. The reply is then read without a wait, since it was
        // given during invoke.
        std::lock_guard lock(rec.mutex);
        ASSERT_TRUE(rec.reply.has_value()) << "a command after stop() was not answered at once";
        ASSERT_FALSE(*rec.reply);
        EXPECT_EQ(rec.reply->error(), "the updater has stopped: the program ends");
    }
}

TEST_F(UpdaterTest, PluginAnswersOnlyItsOwnCommands) {
    Recorder rec;
    auto plugin = make_plugin({make_updater(), [&] { rec.end(); }});
    // An unknown command gives false and the call keeps its reply function, so the caller can
    // still answer it.
    auto other = rec.call("restart", json::Value::object());
    EXPECT_FALSE(plugin->invoke("restart", other));
    EXPECT_TRUE(static_cast<bool>(other.reply));  // untouched

    // install without a verified download: an error, nothing runs, the program stays.
    auto install = rec.call("install", json::Value::object());
    // A refused install still has to be answered, and the end callback must not run, or a failed
    // install would close the program.
    ASSERT_TRUE(plugin->invoke("install", install));
    ASSERT_TRUE(rec.wait(false));
    EXPECT_FALSE(*rec.reply);
    EXPECT_FALSE(rec.ended);

    rec.reply.reset();
    // onEvent has to be a channel reference in text form. The number is refused with an error that
    // names the argument, so the page can tell this from a failed download.
    auto bad = rec.call("download", {{"onEvent", 7}});
    ASSERT_TRUE(plugin->invoke("download", bad));
    ASSERT_TRUE(rec.wait(false));
    ASSERT_FALSE(*rec.reply);
    EXPECT_NE(rec.reply->error().find("onEvent"), std::string::npos) << rec.reply->error();
    EXPECT_TRUE(runner->runs.empty());
}

}  // namespace
}  // namespace dunmora::desktop::updater
