// Under Wine: the WinHTTP client against the stand-in download server, and a whole
// download_and_install that runs a stand-in installer signed by minisign.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/updater/plugin.hpp"
#include "desktop/updater/updater.hpp"
#include "json/value.hpp"
#include "support/log_capture.hpp"
#include "support/probe_process.hpp"
#include "updater/fake_update_server.hpp"
#include "util/base64.hpp"

namespace dunmora::testing {
const char* updater_fixtures();  // the signed installer and keys, made before this test
}  // namespace dunmora::testing

namespace dunmora::desktop::updater {
namespace {

using namespace std::chrono_literals;
using testing::FakeUpdateServer;
using testing::Route;

// Binary mode keeps every byte as stored, which the comparisons with installers and packages need.
// A file that cannot be opened gives an empty string instead of an error, so the loops below can
// poll a log that does not exist yet.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path fixture(const char* name) { return std::filesystem::path(testing::updater_fixtures()) / name; }

// Keeps empty fields and returns at least one element: "a|/P" gives {"a", "/P"}, and "" gives
// {""}. For the last field `end` is npos, so the length passed to substr is huge and is cut to
// what remains.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const auto end = s.find(sep, at);
        out.push_back(s.substr(at, end - at));
        if (end == std::string::npos) return out;
        at = end + 1;
    }
}

TEST(WinHttpFetch, DownloadsWithProgressAndBounds) {
    FakeUpdateServer server;
    std::string body(200 * 1024, 'w');
    // Every 13th byte takes the low byte of its index (0, 13, 26, and so on), so the body holds
    // zero and high bytes and is not uniform. Text handling or misplaced chunks would then show in
    // the comparison.
    for (std::size_t i = 0; i < body.size(); i += 13) body[i] = static_cast<char>(i);
    server.route("/with", Route{200, body});
    // With the third value false the size is not announced, so `started` must report nullopt and
    // the body must still arrive whole.
    server.route("/without", Route{200, body, false});
    server.route("/stall", Route{200, body, true, std::nullopt, 100});
    // The body is one byte, but 600 MiB is announced, over the 512 MiB bound. The refusal
    // therefore has to come from the announced size and not from counting what arrived.
    server.route("/huge", Route{200, "x", true, 600ull * 1024 * 1024});
    server.route("/five", Route{500, "no"});
    auto client = infra::http::make_system_client();

    for (const char* path : {"/with", "/without"}) {
        SCOPED_TRACE(path);
        std::vector<std::string> order;
        std::optional<std::uint64_t> announced;
        std::uint64_t sum = 0;
        GetEvents events;
        events.started = [&](std::optional<std::uint64_t> n) {
            order.push_back("started");
            announced = n;
        };
        events.chunk = [&](std::size_t n) {
            // Runs of chunks collapse into one entry, so the expected order holds however the body
            // is cut up. back() needs a non-empty list, so `started` has to come before the first
            // chunk; a second `started` would add an entry and fail the comparison.
            if (order.back() != "chunk") order.push_back("chunk");
            sum += n;
        };
        auto got = fetch(*client, server.url(path), kMaxDownloadBytes, 1000ms, events);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, body);
        EXPECT_EQ(order, (std::vector<std::string>{"started", "chunk"}));
        EXPECT_EQ(sum, body.size());
        EXPECT_EQ(announced, std::string(path) == "/with" ? std::optional<std::uint64_t>(body.size()) : std::nullopt);
    }
    // Each path is paired with text its error must contain. "/missing" has no route set above.
    const std::vector<std::pair<const char*, const char*>> failures = {
        {"/missing", "404"}, {"/five", "500"}, {"/stall", "stalled"}, {"/huge", "larger than 512 MiB"}};
    for (const auto& [path, text] : failures) {
        const auto t0 = std::chrono::steady_clock::now();
        // The events are left empty here, so fetch also has to work without callbacks.
        auto got = fetch(*client, server.url(path), kMaxDownloadBytes, 1000ms, {});
        ASSERT_FALSE(got) << path;
        EXPECT_NE(got.error().find(text), std::string::npos) << path << ": " << got.error();
        // Far above the 1000 ms stall limit, to leave room for a slow machine, yet it still fails
        // if a request hangs.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s) << path;
    }
}

// A server that takes the request and never answers: the request gives up at its limit, and
// it lets go of its connection then too, instead of leaving the system's HTTP stack waiting on
// it until the server closes it.
TEST(WinHttpFetch, ARequestThatGaveUpLetsGoOfItsConnection) {
    using Connection = testing::LoopbackHttpServer::Connection;
    // Both flags are atomic because the connection handler sets them while this thread is inside
    // fetch or waiting.
    std::atomic<bool> asked{false};
    std::atomic<bool> closed{false};
    // The lambda calls itself through this std::function, which it captures by reference. It is
    // declared before the server, and so destroyed after it, as are the two flags.
    std::function<void(const std::shared_ptr<Connection>&)> read_until_end = [&](const std::shared_ptr<Connection>& c) {
        // The copy of `c` keeps the connection alive while a read is pending. Nothing is ever
        // written back; the handler only reads again, until the client's closing arrives as an
        // error and sets `closed`.
        c->socket.async_read_some(c->buffer.prepare(4096), [&, c](boost::system::error_code ec, std::size_t n) {
            if (ec) {
                closed = true;
                return;
            }
            c->buffer.commit(n);
            asked = true;
            read_until_end(c);
        });
    };
    testing::LoopbackHttpServer server(read_until_end);
    auto client = infra::http::make_system_client();
    const auto t0 = std::chrono::steady_clock::now();
    auto got = fetch(*client, server.base() + "/silent", kMaxManifestBytes, 500ms, {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), infra::http::stalled_error(500ms));
    // Shows that the request reached the server, so the time ran out waiting for an answer and not
    // while connecting.
    EXPECT_TRUE(asked);
    // The server may notice the closing a little after fetch returns, hence the wait.
    EXPECT_TRUE(testing::wait_until([&] { return closed.load(); }, 5s))
        << "the connection was still open "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()
        << " ms after the request began";
}

// Entries of the folder's access list for anyone but the current user and the system account;
// -1 when the list cannot be read or does not name the user.
int other_sids(const std::filesystem::path& folder) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // `dacl` points into the memory of `sd`, so only `sd` is freed, and not before the entries
    // have been read. The call can also succeed with a null list, which means unrestricted access;
    // the last line turns that into -1.
    if (GetNamedSecurityInfoW(folder.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return -1;
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    // The first call only asks for the size; the second fills the buffer. The user's SID lies in
    // that same buffer, so `user` has to outlive every use of `self`.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    PSID system = nullptr;
    // S-1-5-18 is the well-known SID of the local system account. The converted SID is allocated
    // by the call and released with LocalFree.
    ConvertStringSidToSidW(L"S-1-5-18", &system);
    int others = 0;
    bool names_user = false;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        // The SID is stored inline in the entry, beginning at SidStart, so the address of that
        // field is the SID. Entries are counted, not distinct accounts: a list naming the user,
        // the system and two further groups gives 2.
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (EqualSid(sid, self)) names_user = true;
        else if (!EqualSid(sid, system)) ++others;
    }
    LocalFree(system);
    LocalFree(sd);
    return dacl && names_user ? others : -1;
}

// Each test gets a new object, and with it its own server and settings. SetUp serves the installer
// but no manifest; a test adds that through publish and so chooses the signature.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        installer = read_file(fixture("installer.exe"));
        // read_file gives an empty string for a missing fixture, so this stops the test before it
        // serves an empty installer.
        ASSERT_GT(installer.size(), 1000u);
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps test programs running at the same time from sharing a log. A
        // leftover from an earlier process with the same id is removed, because the tests take the
        // log as the sign that the installer ran.
        log = std::filesystem::path(temp) / ("dunmora-test-installer-" + std::to_string(GetCurrentProcessId()) + ".log");
        std::filesystem::remove(log);
        // Set on this process so that the installer started from it inherits the path.
        SetEnvironmentVariableW(L"DUNMORA_TEST_INSTALLER_LOG", log.wstring().c_str());
        settings.endpoint = server.url("/dunmora-latest.json");
        settings.pubkey_base64 = util::base64_encode(read_file(fixture("release.pub")));
        settings.stall = 5000ms;
        server.route("/dl/dunmora_1.0.2_x64-setup.exe", Route{200, installer});
    }
    void TearDown() override { std::filesystem::remove(log); }

    // Needs to run before check_and_install, which asks for this manifest first. The installer's
    // bytes stay the same for every signature file, so only the signature decides the outcome.
    void publish(const char* signature_file) {
        json::Value m = {{"version", "1.0.2"},
                         {"notes", "Fixes."},
                         {"platforms",
                          {{"windows-x86_64",
                            {{"url", server.url("/dl/dunmora_1.0.2_x64-setup.exe")},
                             {"signature", util::base64_encode(read_file(fixture(signature_file)))}}}}}};
        server.route("/dunmora-latest.json", Route{200, m.dump()});
    }

    // Runs check, then download_and_install, through the plugin; the reply of the second.
    // What the plugin's threads report goes to a state they share, so that a reply later than
    // the test's wait finds it still there.
    util::Expected<json::Value> check_and_install(bool& ended) {
        // The mutex guards the other members, and `changed` is signalled for both the reply and
        // the end.
        struct Calls {
            std::mutex mutex;
            std::condition_variable changed;
            std::optional<util::Expected<json::Value>> reply;
            int events = 0;
            bool ended = false;
        };
        auto state = std::make_shared<Calls>();
        auto plugin = make_plugin({std::make_shared<Updater>(settings, infra::http::make_system_client(), make_system_runner()),
                                   [state] {
                                       // Only records that the plugin called back, so the test
                                       // process goes on and can look at the results.
                                       std::lock_guard lock(state->mutex);
                                       state->ended = true;
                                       state->changed.notify_all();
                                   }});
        // Makes the plugin's asynchronous command a blocking one: it invokes, then waits for the
        // reply or for 30 s. The callbacks hold `state` by value, since they can outlive this
        // function.
        auto call = [&](const char* command, json::Value args) {
            ipc::Invocation c;
            c.command = std::string("plugin:updater|") + command;
            c.args = std::move(args);
            c.reply = [state](util::Expected<json::Value> r) {
                std::lock_guard lock(state->mutex);
                state->reply.emplace(std::move(r));
                state->changed.notify_all();
            };
            c.send_channel = [state](std::string_view, std::string) {
                std::lock_guard lock(state->mutex);
                ++state->events;
                return true;
            };
            std::unique_lock lock(state->mutex);
            // Without the reset, the second command would take the first one's reply for its own.
            // The lock is let go before invoke because the callbacks take the same mutex, and a
            // reply given on this thread would deadlock. A reply that comes before the wait is not
            // lost, as the predicate is tested first.
            state->reply.reset();
            lock.unlock();
            EXPECT_TRUE(plugin->invoke(command, c));
            lock.lock();
            const bool replied = state->changed.wait_for(lock, 30s, [&] { return state->reply.has_value(); });
            std::string asked;
            for (const auto& path : server.requests()) asked += " " + path;
            EXPECT_TRUE(replied) << command << ": no reply within 30 s; the server was asked for:" << asked;
            return state->reply.value_or(util::Expected<json::Value>(util::fail("no reply")));
        };
        auto found = call("check", json::Value::object());
        // A failed check returns here without writing `ended`, so the caller's initial value
        // stands.
        if (!found) return found;
        EXPECT_EQ(found->at("version"), "1.0.2");
        auto done = call("download_and_install", {{"onEvent", "__CHANNEL__:1"}});
        std::unique_lock lock(state->mutex);
        if (done) {
            // The reply and the end are separate callbacks, so the end may come later and is
            // waited for. After a failed install there is no such wait, and `ended` is read as it
            // stands.
            EXPECT_TRUE(state->changed.wait_for(lock, 10s, [&] { return state->ended; }));
            EXPECT_GE(state->events, 3);
        }
        ended = state->ended;
        return done;
    }

    // What the updater and its HTTP client logged, printed when the test failed: a missing
    // reply shows the step the request stood at.
    testing::LogsOnFailure logs;
    FakeUpdateServer server;
    Settings settings;
    std::string installer;
    std::filesystem::path log;
};

// The installer reads the verified file after this program has started it (msiexec opens
// an .msi package only once it runs): the file cannot be written, renamed or deleted while the
// installer runs, and can once it has ended.
TEST_F(InstallTest, TheVerifiedPackageStaysUnchangeableWhileTheInstallerRuns) {
    const std::wstring hold = L"dunmora-test-installer-hold-" + std::to_wstring(GetCurrentProcessId());
    // A manual-reset event that starts unset: the installer can wait on it by name, and once set
    // it stays set.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, hold.c_str());
    ASSERT_TRUE(release);
    SetEnvironmentVariableW(L"DUNMORA_TEST_INSTALLER_HOLD", hold.c_str());
    auto runner = make_system_runner(std::string(testing::updater_fixtures()) + "\\installer.exe");
    const std::string package = "MSI package " + std::string(64 * 1024, 'p');
    // Has to return while the installer is still held, since the event is set only further down.
    const auto ran = runner->run(package, InstallerFile{"dunmora_1.0.2_x64_en-US.msi", InstallerKind::Msi});
    // Cleared so that installers started by later tests in this process do not wait on the event.
    SetEnvironmentVariableW(L"DUNMORA_TEST_INSTALLER_HOLD", nullptr);
    ASSERT_TRUE(ran) << ran.error();

    std::string lines;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The newline marks a finished line, so a half-written one is never split. If the time runs
    // out, the field count below fails the test.
    while (lines.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        lines = read_file(log);
    }
    const auto fields = split(lines.substr(0, lines.find('\n')), '|');
    ASSERT_EQ(fields.size(), 4u) << lines;
    EXPECT_EQ(fields[1], "/i");
    EXPECT_EQ(fields[3], "/passive");
    const auto path = std::filesystem::u8path(fields[2]);
    EXPECT_EQ(read_file(path), package);

    // This call shares everything, so it cannot itself conflict with a handle that is only
    // reading. A refusal then shows that the handle already open forbids writing.
    HANDLE writer = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "the package could be opened for writing while the installer ran";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    const auto moved = path.wstring() + L".moved";
    // Renaming and deleting both need delete access, which Windows refuses while a handle that
    // does not share it is open.
    EXPECT_FALSE(MoveFileW(path.wstring().c_str(), moved.c_str()));
    EXPECT_FALSE(DeleteFileW(path.wstring().c_str()));
    EXPECT_EQ(read_file(path), package);

    // Once the installer has ended, nothing holds the file any more.
    SetEvent(release);
    CloseHandle(release);
    bool writable = false;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!writable && std::chrono::steady_clock::now() < end) {
        // A share mode of 0 asks for the file alone, so this succeeds only when no other handle to
        // it is open. It is retried because the installer needs some time to end after the event
        // is set.
        HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        writable = h != INVALID_HANDLE_VALUE;
        if (writable) CloseHandle(h);
        else std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(writable);
    // The test removes the folder the package was put in, which is still there at this point.
    std::filesystem::remove_all(path.parent_path());
}

TEST_F(InstallTest, RunsTheVerifiedInstallerOncePassivelyFromAUserOnlyFolder) {
    publish("release.minisig");
    bool ended = false;
    const auto done = check_and_install(ended);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(ended);

    // The installer writes its line once it runs.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string lines;
    while (std::chrono::steady_clock::now() < deadline) {
        lines = read_file(log);
        if (lines.find('\n') != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(lines.find('\n'), std::string::npos) << "the installer did not run";
    // One newline means one run, as each run writes one line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    // The line is the program's own path and its argument, "<path>|/P", so two fields. The path is
    // also how the test learns which folder was used.
    const auto fields = split(lines.substr(0, lines.find('\n')), '|');
    ASSERT_EQ(fields.size(), 2u) << lines;
    EXPECT_EQ(fields[1], "/P");
    const std::filesystem::path ran = std::filesystem::u8path(fields[0]);
    EXPECT_EQ(ran.filename().string(), "dunmora_1.0.2_x64-setup.exe");
    const auto folder = ran.parent_path();
    EXPECT_TRUE(folder.filename().string().starts_with("dunmora-updater-")) << folder.string();
    EXPECT_EQ(read_file(ran), installer);

    // The folder's access list names the user (and, as Wine reports every folder, the
    // system account) and nobody else; a folder made without one names others too, so the
    // check can tell the difference here.
    EXPECT_EQ(other_sids(folder), 0);
    // Made beside the installer's folder, so both have the same parent to inherit entries from.
    const auto plain = folder.parent_path() / ("dunmora-test-plain-" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(CreateDirectoryW(plain.wstring().c_str(), nullptr));
    EXPECT_GT(other_sids(plain), 0);
    RemoveDirectoryW(plain.wstring().c_str());

    std::error_code ec;
    // The form with an error code does not throw, so an installer that is still ending and holds
    // its file does not fail the test.
    std::filesystem::remove_all(folder, ec);
}

TEST_F(InstallTest, NothingRunsOnABadSignature) {
    // The manifest and the download are otherwise those of the passing test, so `check` still
    // succeeds and the refusal comes from download_and_install.
    publish("other.minisig");
    bool ended = false;
    const auto done = check_and_install(ended);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("signature"), std::string::npos) << done.error();
    EXPECT_FALSE(ended);
    // SetUp removed any earlier log, so a log here could only come from an installer started in
    // this test.
    EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace
}  // namespace dunmora::desktop::updater
