// The bridge's decisions without sockets: who is let in, what the messages look like, which
// file is served as what, and how window "main" is started.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>

#include "bridge/access.hpp"
#include "bridge/assets.hpp"
#include "bridge/browser_window.hpp"
#include "bridge/protocol.hpp"
#include "bridge/url_file.hpp"
#include "support/json_cases.hpp"
#include "support/temp_dir.hpp"

namespace dunmora::testing {
namespace {

using bridge::Route;

// An empty value removes the variable on both platforms: _putenv_s does so by itself, while setenv
// would define it as empty and therefore needs the branch. The change holds for the whole process
// and outlasts the test that made it.
void set_variable(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty()) ::unsetenv(name);
    else ::setenv(name, value.c_str(), 1);
#endif
}

// Feeds decide_request one request per row. A route that is let through has status 0, and a
// refusal carries the HTTP status to answer with.
TEST(BridgeAccess, RequestsAreRoutedOnlyWithTheServersOwnHostAndOrigin) {
    struct Case {
        const char* what;
        const char* method;
        const char* target;
        std::optional<std::string_view> host;
        std::optional<std::string_view> origin;
        bool upgrade;
        Route route;
        unsigned status;
    };
    // Both texts contain the port handed to decide_request below; if one is changed, the other has
    // to follow.
    const std::string_view host = "127.0.0.1:4711", origin = "http://127.0.0.1:4711";
    // The host must match to the character: "localhost", a missing port and a trailing blank are
    // each refused with 403. An asset may be asked for without an Origin, as a plain page load is,
    // but /ipc may not. The last row would be a WebSocket with GET; as OPTIONS it gets 405, so a
    // good host, origin and upgrade do not excuse the method.
    const Case cases[] = {
        {"page", "GET", "/", host, std::nullopt, false, Route::Asset, 0},
        {"HEAD", "HEAD", "/index.html", host, std::nullopt, false, Route::Asset, 0},
        {"module script with origin", "GET", "/assets/a.js", host, origin, false, Route::Asset, 0},
        {"ipc", "GET", "/ipc", host, origin, true, Route::WebSocket, 0},
        {"ipc with query", "GET", "/ipc?x=1", host, origin, true, Route::WebSocket, 0},
        {"no Host", "GET", "/", std::nullopt, std::nullopt, false, Route::Refuse, 403},
        {"localhost", "GET", "/", "localhost:4711", std::nullopt, false, Route::Refuse, 403},
        {"no port", "GET", "/", "127.0.0.1", std::nullopt, false, Route::Refuse, 403},
        {"other port", "GET", "/", "127.0.0.1:4712", std::nullopt, false, Route::Refuse, 403},
        {"rebound name", "GET", "/", "attacker.example:4711", std::nullopt, false, Route::Refuse, 403},
        {"trailing blank", "GET", "/", "127.0.0.1:4711 ", std::nullopt, false, Route::Refuse, 403},
        {"foreign origin", "GET", "/", host, "http://attacker.example", false, Route::Refuse, 403},
        {"https origin", "GET", "/ipc", host, "https://127.0.0.1:4711", true, Route::Refuse, 403},
        {"null origin", "GET", "/ipc", host, "null", true, Route::Refuse, 403},
        {"ipc without origin", "GET", "/ipc", host, std::nullopt, true, Route::Refuse, 403},
        {"ipc without upgrade", "GET", "/ipc", host, origin, false, Route::Refuse, 426},
        {"upgrade elsewhere", "GET", "/", host, origin, true, Route::Refuse, 404},
        {"POST", "POST", "/", host, std::nullopt, false, Route::Refuse, 405},
        {"OPTIONS", "OPTIONS", "/ipc", host, origin, true, Route::Refuse, 405},
    };
    for (const auto& c : cases) {
        const auto d = bridge::decide_request({c.method, c.target, c.host, c.origin, c.upgrade}, 4711);
        // Rows are compared with EXPECT and labelled with `what`, so one wrong row does not hide
        // the ones after it.
        EXPECT_EQ(d.route, c.route) << c.what;
        EXPECT_EQ(d.status, c.status) << c.what;
    }
}

// Checks the comparison of secrets and the making of new ones.
TEST(BridgeAccess, SecretsCompareWholly) {
    const std::string secret = "00112233445566778899aabbccddeeff";
    EXPECT_TRUE(bridge::same_secret(secret, secret));
    // The candidates differ from the secret in one way each: empty, one digit short, one digit too
    // many, the first digit changed, the last digit changed, and the same digits in upper case.
    // Together they catch a comparison that stops at the shorter length, skips an end or ignores
    // case.
    for (std::string other : {std::string(), secret.substr(0, 31), secret + "0", std::string("10112233445566778899aabbccddeeff"),
                              std::string("00112233445566778899aabbccddeefe"), std::string("00112233445566778899AABBCCDDEEFF")})
        EXPECT_FALSE(bridge::same_secret(other, secret)) << other;
    // Equal but empty is still a refusal: a server without a secret must not match a client that
    // presents none.
    EXPECT_FALSE(bridge::same_secret("", ""));

    auto a = bridge::new_secret(), b = bridge::new_secret();
    // Both results are optional and are dereferenced below, so the test stops here if either is
    // missing.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);  // 128 bits
    // npos means that no other character occurs. Lower case matters because same_secret tells
    // cases apart, and plain hex digits can stand in an address or a JSON string without escaping.
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two random values of 128 bits are equal by chance once in 2^128, so equality here would mean
    // that the generator repeats itself.
    EXPECT_NE(*a, *b);
}

// choose_subprotocol gives two answers: whether the header named a protocol at all, and which
// token, if one, was the secret.
TEST(BridgeAccess, TheSubprotocolThatIsTheSecretIsChosen) {
    const std::string secret = "00112233445566778899aabbccddeeff";
    struct Case {
        std::string header;
        bool offered;
        std::optional<std::string> chosen;
    };
    // The header is a list separated by commas, with blanks around a token ignored. " , " holds no
    // token and so offers nothing. "json" and the secret without its first two digits are offers
    // without a match, which stays distinct from no offer.
    const Case cases[] = {
        {"", false, std::nullopt},
        {" , ", false, std::nullopt},
        {secret, true, secret},
        {"json, " + secret, true, secret},
        {" " + secret + " ,x", true, secret},
        {"json", true, std::nullopt},
        {secret.substr(2), true, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto choice = bridge::choose_subprotocol(c.header, secret);
        EXPECT_EQ(choice.offered, c.offered) << c.header;
        EXPECT_EQ(choice.secret_token, c.chosen) << c.header;
    }
}

// Pins the exact texts that are built from the port and the secret.
TEST(BridgeAccess, AddressesAndPolicy) {
    EXPECT_EQ(bridge::page_url(4711, "ab12"), "http://127.0.0.1:4711/#secret=ab12");
    // The port is written out even when it is 80, the default for http, and 65535 is the largest
    // port there is.
    EXPECT_EQ(bridge::expected_host(80), "127.0.0.1:80");
    EXPECT_EQ(bridge::expected_origin(65535), "http://127.0.0.1:65535");
    // default-src 'none' forbids what the other directives do not allow. connect-src names the
    // WebSocket address with the server's own port, so the policy has to be built for the port in
    // use.
    EXPECT_EQ(bridge::content_security_policy(4711),
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
              "connect-src ws://127.0.0.1:4711; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

// parse_client_message returns a variant. Each block asserts which message it holds before
// std::get, which would throw for another one.
TEST(BridgeProtocol, ClientMessages) {
    using bridge::BadMessage;
    using bridge::HelloMessage;
    using bridge::InvokeMessage;
    {
        auto m = bridge::parse_client_message(R"({"t":"hello","secret":"abc"})");
        ASSERT_TRUE(std::holds_alternative<HelloMessage>(m));
        EXPECT_EQ(std::get<HelloMessage>(m).secret, "abc");
        // A hello without a viewport is complete; the field is then simply empty.
        EXPECT_FALSE(std::get<HelloMessage>(m).viewport);
    }
    {
        // The page's viewport in physical pixels; one that is not two sides of 1 to 100,000
        // is not taken, and the hello stands without it.
        const std::pair<const char*, std::optional<bridge::PageViewport>> hellos[] = {
            {R"({"t":"hello","secret":"abc","viewport":{"width":780,"height":589}})", bridge::PageViewport{780, 589}},
            {R"({"viewport":{"height":884,"width":1170},"secret":"abc","t":"hello"})", bridge::PageViewport{1170, 884}},
            {R"({"t":"hello","secret":"abc","viewport":{"width":100000,"height":1}})", bridge::PageViewport{100000, 1}},
            {R"({"t":"hello","secret":"abc","viewport":{"width":780}})", std::nullopt},
            {R"({"t":"hello","secret":"abc","viewport":{"width":780.5,"height":589}})", std::nullopt},
            {R"({"t":"hello","secret":"abc","viewport":{"width":"780","height":589}})", std::nullopt},
            {R"({"t":"hello","secret":"abc","viewport":{"width":0,"height":589}})", std::nullopt},
            {R"({"t":"hello","secret":"abc","viewport":{"width":-780,"height":589}})", std::nullopt},
            {R"({"t":"hello","secret":"abc","viewport":{"width":100001,"height":589}})", std::nullopt},
            {R"({"t":"hello","secret":"abc","viewport":{"width":18446744073709551615,"height":589}})", std::nullopt},
            {R"({"t":"hello","secret":"abc","viewport":[780,589]})", std::nullopt},
            {R"({"t":"hello","secret":"abc","viewport":null})", std::nullopt},
        };
        // The second row shows that the order of the keys does not matter. The limits are
        // inclusive: 100000 and 1 are taken, 100001 and 0 are not. 18446744073709551615 is the
        // largest unsigned 64-bit number and would become -1 if it were narrowed to a signed type,
        // so it checks that the range test sees the real value.
        for (const auto& [text, viewport] : hellos) {
            auto m = bridge::parse_client_message(text);
            ASSERT_TRUE(std::holds_alternative<HelloMessage>(m)) << text;
            EXPECT_EQ(std::get<HelloMessage>(m).secret, "abc") << text;
            EXPECT_EQ(std::get<HelloMessage>(m).viewport, viewport) << text;
        }
    }
    {
        auto m = bridge::parse_client_message(R"({"t":"invoke","id":7,"cmd":"set_enabled","args":{"enabled":true}})");
        ASSERT_TRUE(std::holds_alternative<InvokeMessage>(m));
        const auto& i = std::get<InvokeMessage>(m);
        EXPECT_EQ(i.id, 7);
        EXPECT_EQ(i.command, "set_enabled");
        // The arguments are handed on as a JSON value, not interpreted by the parser of messages.
        EXPECT_EQ(i.args, json::Value({{"enabled", true}}));
    }
    {
        auto m = bridge::parse_client_message(R"({"t":"invoke","id":8,"cmd":"get_state"})");
        ASSERT_TRUE(std::holds_alternative<InvokeMessage>(m));
        // Missing arguments become an empty object and not null, so a command can look up its
        // fields without first asking whether there were arguments.
        EXPECT_EQ(std::get<InvokeMessage>(m).args, json::Value::object());
    }
    // A message that cannot be used, with the reason given for it. `answerable` says whether an id
    // could still be read from it, which an error reply needs in order to reach its invoke.
    struct Bad {
        std::string text;
        std::string reason;
        bool answerable;
    };
    // The rows follow the order of the checks: JSON, object, type, then the fields of that type.
    // An invoke needs an integer id first, so 1.5 and "1" leave nothing to answer, while a missing
    // or wrong command name is reported together with the id 1.
    const Bad bad[] = {
        {"", "not JSON", false},
        {R"({"t":"hello","secret":"abc")", "not JSON", false},
        {"\"hello\"", "not a JSON object", false},
        {R"({"secret":"abc"})", "no message type", false},
        {R"({"t":"hello"})", "hello without a secret", false},
        {R"({"t":"hello","secret":5})", "hello without a secret", false},
        {R"({"t":"bye"})", "unknown message type", false},
        {R"({"t":"invoke","cmd":"x"})", "invoke without an integer id", false},
        {R"({"t":"invoke","id":1.5,"cmd":"x"})", "invoke without an integer id", false},
        {R"({"t":"invoke","id":"1","cmd":"x"})", "invoke without an integer id", false},
        {R"({"t":"invoke","id":1})", "invoke without a command name", true},
        {R"({"t":"invoke","id":1,"cmd":["x"]})", "invoke without a command name", true},
    };
    // ASSERT ends the test at the first text that is taken for a good message, because std::get
    // below would throw on it.
    for (const auto& b : bad) {
        auto m = bridge::parse_client_message(b.text);
        ASSERT_TRUE(std::holds_alternative<BadMessage>(m)) << b.text;
        EXPECT_EQ(std::get<BadMessage>(m).reason, b.reason) << b.text;
        EXPECT_EQ(std::get<BadMessage>(m).id.has_value(), b.answerable) << b.text;
    }
}

// A message nests at most 128 levels, itself included: its arguments 127 at most. A deeper one
// is not JSON to the bridge, and the invoke whose id it shows is answered. (Before the limit, a
// copy of the 40,000-deep arguments overflowed the bridge thread's stack.)
TEST(BridgeProtocol, AMessageNestedTooDeepIsRefusedAndItsInvokeAnswered) {
    // The message's own object is one level around the arguments, so `args_depth` arrays make a
    // message of args_depth + 1 levels.
    const auto invoke = [](std::size_t args_depth) {
        return R"({"t":"invoke","id":5,"cmd":"x","args":)" + nested_arrays(args_depth) + "}";
    };
    {
        auto m = bridge::parse_client_message(invoke(126));  // 127 levels
        ASSERT_TRUE(std::holds_alternative<bridge::InvokeMessage>(m));
        // Writing the arguments out again shows that the nesting came through whole and was not
        // cut at some level.
        EXPECT_EQ(json::to_compact_text(std::get<bridge::InvokeMessage>(m).args), nested_arrays(126));
    }
    // 127 + 1 = 128 levels, the deepest message that is accepted.
    ASSERT_TRUE(std::holds_alternative<bridge::InvokeMessage>(bridge::parse_client_message(invoke(127))));
    // 128 makes 129 levels, one over the limit; 40000 checks that a far deeper text is refused in
    // the same way.
    for (const std::size_t depth : {128u, 40000u}) {
        auto m = bridge::parse_client_message(invoke(depth));
        ASSERT_TRUE(std::holds_alternative<bridge::BadMessage>(m)) << depth;
        EXPECT_EQ(std::get<bridge::BadMessage>(m).reason, "not JSON");
        // The reason says that the text is not JSON, yet the id is known: it stands before the
        // arguments and can be read without parsing them.
        EXPECT_EQ(std::get<bridge::BadMessage>(m).id, json::Value(5)) << depth;
    }
}

// The id of an invoke from the first bytes of a message cut off anywhere.
TEST(BridgeProtocol, TheInvokeIdIsFoundInTheFirstBytesOfAMessage) {
    // `head` is the start of a message that may break off at any byte. `id` is a JSON value and
    // not an integer type, so that it can hold negative numbers as well as the largest unsigned
    // 64-bit one.
    struct Case {
        std::string head;
        std::optional<json::Value> id;
    };
    // A number counts once a character after it has ended it: 12 at the very end might be the
    // start of 123, while "8 " and "3}" are finished. Only an id at the top level is the message's
    // own, so in the long row the 1 inside `args` and the 9 inside a string are passed over and 5
    // is found. Of two ids the last one holds. 1e2 is refused although its value is whole, and 01
    // is no JSON number. A type other than "invoke" rules the id out, whether it comes before or
    // after it.
    const Case cases[] = {
        {R"({"t":"invoke","id":7,"cmd":"x","args":{"pad":"xxx)", 7},
        {R"({"t":"invoke","id":-12345678901,)", -12345678901LL},
        {R"({"t":"invoke","id":18446744073709551615,)", json::Value(18446744073709551615ULL)},
        {R"({"id":3,"t":"invoke","cmd":"x"})", 3},
        {R"({"id":3})", 3},  // a whole message too: "t" then missing is the reader's affair
        {" \r\n\t{ \"t\" : \"invoke\" , \"id\" : 4 }", 4},
        {R"({"cmd":"x","args":{"id":1,"a":[1,{"b":"}]"}],"s":"\"id\":9"},"id":5,"args)", 5},
        {R"({"t":"invoke","\u0069d":6,)", 6},  // the key as the reader reads it
        {R"({"n":null,"b":true,"f":-1.5e3,"id":8 )", 8},
        {R"({"t":"invoke","id":1,"id":2,)", 2},
        // Nothing to answer.
        {"", std::nullopt},
        {"[", std::nullopt},
        {R"([{"t":"invoke","id":1,)", std::nullopt},
        {R"({"t":"invoke","id":12)", std::nullopt},  // the number may go on
        {R"({"t":"invoke","id":1)", std::nullopt},
        {R"({"t":"invoke","cmd":"x","args":{"pad":"xx)", std::nullopt},
        {R"({"t":"invoke","cmd":"x","args":{"id":1,"pad":"xx)", std::nullopt},
        {R"({"t":"invoke","cmd":"x","args":"a \"id\":1, )", std::nullopt},
        {R"({"t":"invoke","id":"1",)", std::nullopt},
        {R"({"t":"invoke","id":1.5,)", std::nullopt},
        {R"({"t":"invoke","id":1e2,)", std::nullopt},
        {R"({"t":"invoke","id":01,)", std::nullopt},
        {R"({"t":"invoke","id":null,)", std::nullopt},
        {R"({"t":"invoke","id":[1],)", std::nullopt},
        {R"({"t":"hello","id":1,)", std::nullopt},
        {R"({"id":1,"t":"hello",)", std::nullopt},
        {R"({"id":1,"t":5,)", std::nullopt},
        {R"({"t":"invoke" "id":1,)", std::nullopt},
        {R"({"t":"invoke",id:1,)", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto id = bridge::invoke_id_in_prefix(c.head);
        EXPECT_EQ(id, c.id) << c.head;
        // Checks the kind of the value besides its equality, because an id that is not an integer
        // must not be answered.
        if (id) {
            EXPECT_TRUE(id->is_number_integer()) << c.head;
        }
    }
    // One byte more than 40 MiB, which is 40 * 1024 * 1024 = 41943040 bytes. The text names the
    // window whose limit was passed.
    EXPECT_EQ(bridge::oversized_message_error(41943041, "feedback-window", 41943040),
              "message of 41943041 bytes is larger than the limit of window feedback-window (41943040 bytes)");
}

// Compares whole texts, so the order of the fields is part of what is checked.
TEST(BridgeProtocol, ServerMessages) {
    EXPECT_EQ(bridge::reply_text(3, json::Value(nullptr)), R"({"t":"reply","id":3,"ok":true,"value":null})");
    // The keys of an ordinary object come out sorted: b was given first, but a is written first.
    EXPECT_EQ(bridge::reply_text(4, json::Value({{"b", 1}, {"a", "x"}})),
              R"({"t":"reply","id":4,"ok":true,"value":{"a":"x","b":1}})");
    // Text a writer laid out key by key goes out as it was written.
    EXPECT_EQ(bridge::reply_text(8, json::written_text_value(R"({"b":1,"a":"x"})")),
              R"({"t":"reply","id":8,"ok":true,"value":{"b":1,"a":"x"}})");
    // A failed Expected turns into "ok":false with an "error" text in place of the value.
    EXPECT_EQ(bridge::reply_text(5, util::Expected<json::Value>(util::fail("Command nope not found"))),
              R"({"t":"reply","id":5,"ok":false,"error":"Command nope not found"})");
    // The line break, the quotes and the backslash of the error are escaped, so the reply remains
    // one valid JSON text.
    EXPECT_EQ(bridge::reply_text(6, util::Expected<json::Value>(util::fail("line\n\"q\"\\"))),
              R"({"t":"reply","id":6,"ok":false,"error":"line\n\"q\"\\"})");
    // Text messages must be UTF-8; bytes that are not become U+FFFD.
    EXPECT_EQ(bridge::reply_text(7, util::Expected<json::Value>(util::fail("bad \xff byte"))),
              "{\"t\":\"reply\",\"id\":7,\"ok\":false,\"error\":\"bad \xef\xbf\xbd byte\"}");
    // The payload is JSON text already and is put in as it stands. An empty one is written as
    // null, since nothing after the colon would not be JSON.
    EXPECT_EQ(bridge::event_text("engine-state-changed", R"({"enabled":false})"),
              R"({"t":"event","event":"engine-state-changed","payload":{"enabled":false}})");
    // The case of the empty payload.
    EXPECT_EQ(bridge::event_text("tray:export-logs", ""), R"({"t":"event","event":"tray:export-logs","payload":null})");
}

// The type follows from what comes after the last dot of the last path segment, whatever its case.
// "/archive.tar.zst" is judged by "zst", which is not known, and in "/dir.js/file" the dot belongs
// to the directory. What is not known is served as plain bytes.
TEST(BridgeAssets, ContentTypesByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-Cl_cOiSC.js", "text/javascript; charset=utf-8"},
        {"/assets/index-CkJe9O_H.css", "text/css; charset=utf-8"},
        {"/favicon-32x32.png", "image/png"},
        {"/ICON.PNG", "image/png"},
        {"/logo.svg", "image/svg+xml"},
        {"/fonts/a.woff2", "font/woff2"},
        {"/site.webmanifest", "application/manifest+json"},
        {"/LICENSE", "application/octet-stream"},
        {"/archive.tar.zst", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(bridge::content_type_for(path), type) << path;
}

// Passing a list of its own keeps the lookup independent of the files that are built in.
TEST(BridgeAssets, LookupByRequestTarget) {
    static const bridge::EmbeddedFile kFiles[] = {{"/index.html", "page"}, {"/assets/a.js", "js"}};
    // "/" stands for /index.html, and whatever follows the first question mark is left out of the
    // comparison.
    EXPECT_EQ(bridge::find_asset(kFiles, "/")->bytes, "page");
    EXPECT_EQ(bridge::find_asset(kFiles, "/?v=2")->path, "/index.html");
    EXPECT_EQ(bridge::find_asset(kFiles, "/assets/a.js?x#y")->content_type, "text/javascript; charset=utf-8");
    // The path is compared as it is written: case counts, a doubled slash or a dot segment is not
    // tidied up, and %00 is not decoded. The empty target is not taken for "/" either.
    for (const char* missing : {"", "/assets", "/assets/", "/Assets/a.js", "/assets/a.js/", "//index.html", "/./index.html",
                                "/assets/../index.html", "/index.html%00"})
        EXPECT_EQ(bridge::find_asset(kFiles, missing), nullptr) << missing;
    // The built-in front end has its page.
    ASSERT_NE(bridge::find_asset("/"), nullptr);
    EXPECT_EQ(bridge::find_asset("/")->content_type, "text/html; charset=utf-8");
}

// Quoting has to be undone exactly by the way Windows programs split their command line, or a path
// would arrive in pieces.
TEST(BridgeWindow, WindowsArgumentsReadBackAsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"--app=http://127.0.0.1:1/#secret=ab", "--app=http://127.0.0.1:1/#secret=ab"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"C:\\Users\\A B\\", "\"C:\\Users\\A B\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"tab\there", "\"tab\there\""},
        {"C:\\no\\spaces\\", "C:\\no\\spaces\\"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(bridge::quote_windows_argument(in), out) << in;

    // The profile path contains a blank, so the whole argument is quoted, option name included.
    // With no position given there is no --window-position.
    EXPECT_EQ(bridge::edge_command_line("C:/Program Files (x86)/Microsoft/Edge/Application/msedge.exe",
                                        "http://127.0.0.1:50123/#secret=00ff",
                                        "C:/Users/Ann Lee/AppData/Local/com.dunmora.app/webview", {796, 659, {}}),
              "\"C:/Program Files (x86)/Microsoft/Edge/Application/msedge.exe\" "
              "--app=http://127.0.0.1:50123/#secret=00ff "
              "\"--user-data-dir=C:/Users/Ann Lee/AppData/Local/com.dunmora.app/webview\" --window-size=796,659");
    // The program is quoted even without a blank in its path, unlike the other arguments.
    EXPECT_EQ(bridge::edge_command_line("C:/E/msedge.exe", "http://127.0.0.1:1/f", "C:/P", {536, 679, std::pair{372L, 176L}}),
              "\"C:/E/msedge.exe\" --app=http://127.0.0.1:1/f --user-data-dir=C:/P --window-size=536,679 "
              "--window-position=372,176");

    // Of the three directories only the second is given, and the profile is placed below it.
    desktop::FixedPaths paths(std::nullopt, std::filesystem::path("/home/a/.local/share"), std::nullopt);
    auto profile = bridge::webview_profile_dir(paths);
    ASSERT_TRUE(profile);
    EXPECT_EQ(*profile, std::filesystem::path("/home/a/.local/share/com.dunmora.app/webview"));
    // Without that directory there is no place for a profile, and the result is empty instead of a
    // path relative to somewhere else.
    EXPECT_FALSE(bridge::webview_profile_dir(desktop::FixedPaths(std::nullopt, std::nullopt, std::nullopt)));
}

// The system as a script: what exists, what succeeds; every call is written down.
class ScriptedLauncher final : public bridge::BrowserLauncher {
public:
    // The tests fill this by position, so a new field belongs at the end, with a default. Calls to
    // the launcher change it as a real system would change.
    struct Script {
        std::optional<std::filesystem::path> edge;
        bool start_fails = false;
        bool running = false;
        bool has_window = false;
        bool open_fails = false;
        bool left_over = false;  // a browser of the profile runs from before, with a window
    };
    // Both are references to objects of the test. They let the test change the script and read the
    // calls after the launcher has been moved into the window, and they have to outlive that
    // window.
    ScriptedLauncher(Script& script, std::vector<std::string>& calls) : s_(script), calls_(calls) {}
    std::optional<std::filesystem::path> find_edge() override {
        calls_.push_back("find_edge");
        return s_.edge;
    }
    util::Status start_process(const std::filesystem::path& program, const std::string& line,
                               const bridge::WindowShape&) override {
        // The attempt is recorded before it can fail, so a failed start shows up in the calls too.
        calls_.push_back("start " + program.string() + " | " + line);
        if (s_.start_fails) return util::fail("The system cannot find the file specified. (os error 2)");
        // Starting makes the process run but leaves `has_window` alone: whether a window appears
        // is up to the test.
        s_.running = true;
        return {};
    }
    bool process_running() override {
        calls_.push_back("running?");
        return s_.running;
    }
    bool adopt_left_over() override {
        calls_.push_back("adopt");
        // Without a left-over browser the script stays unchanged. With one, it becomes the running
        // browser with a window, so that a close_windows after it finds something to close.
        if (!s_.left_over) return false;
        s_.running = s_.has_window = true;
        return true;
    }
    bool bring_to_front() override {
        calls_.push_back("front");
        // False tells the caller that there was no window to raise, which is how show learns that
        // it must start the browser again.
        return s_.has_window;
    }
    // The process winds down after it: still running, its window still there for a moment.
    bool close_windows() override {
        calls_.push_back("close");
        // Neither flag is cleared, so later calls still report the old process and its window.
        return s_.running && s_.has_window;
    }
    bool wait_closed(std::chrono::milliseconds) override {
        calls_.push_back("wait");
        // Answers at once, so the tests spend no real time waiting.
        return true;
    }
    void page_viewport(long width, long height) override {
        calls_.push_back("viewport " + std::to_string(width) + " " + std::to_string(height));
    }
    util::Status open_default_browser(const std::string& url) override {
        calls_.push_back("open " + url);
        if (s_.open_fails) return util::fail("no association");
        return {};
    }

private:
    Script& s_;
    std::vector<std::string>& calls_;
};

// show is checked by the calls it makes, in their order: first the running window, then a new
// Edge, then the default browser.
TEST(BridgeWindow, ShowFocusesTheRunningWindowOrStartsEdgeOrFallsBack) {
    const std::string url = "http://127.0.0.1:1/#secret=ab";
    const std::string edge = "C:/Edge/msedge.exe";
    // The program appears twice, as the path to start and as the quoted first argument. The shape
    // is empty, so the size is the frame's allowance alone: 0 + 16 by 0 + 39.
    const std::string start = "start " + edge + " | \"" + edge + "\" --app=" + url + " --user-data-dir=P --window-size=16,39";
    struct Case {
        const char* what;
        ScriptedLauncher::Script script;
        std::vector<std::string> calls;
        bool ok;
    };
    // The script's values are edge, start_fails, running, has_window and open_fails. In the third
    // row Edge runs without a window: "front" is tried, fails, and a new start follows. In the
    // fifth the start fails and the same address goes to the default browser.
    const Case cases[] = {
        {"first show starts Edge", {edge, false, false, false, false}, {"running?", "find_edge", start}, true},
        {"running with a window: focus it", {edge, false, true, true, false}, {"running?", "front"}, true},
        {"running without a window (closed): start again",
         {edge, false, true, false, false},
         {"running?", "front", "find_edge", start},
         true},
        {"no Edge: default browser", {std::nullopt, false, false, false, false}, {"running?", "find_edge", "open " + url}, true},
        {"Edge fails to start: default browser",
         {edge, true, false, false, false},
         {"running?", "find_edge", start, "open " + url},
         true},
        {"nothing opens", {std::nullopt, false, false, false, true}, {"running?", "find_edge", "open " + url}, false},
    };
    for (const auto& c : cases) {
        // A copy, because starting Edge sets `running` in the script and the table is const.
        auto script = c.script;
        std::vector<std::string> calls;
        bridge::BrowserAppWindow window(std::make_unique<ScriptedLauncher>(script, calls), url, "P", {});
        auto shown = window.show();
        EXPECT_EQ(shown.has_value(), c.ok) << c.what;
        if (!shown) {
            // With no Edge to start, the error comes from the last resort, the default browser,
            // behind a prefix that names the window.
            EXPECT_EQ(shown.error(), "settings window: cannot open the browser: no association");
        }
        EXPECT_EQ(calls, c.calls) << c.what;
    }

    // set_focus only ever focuses.
    ScriptedLauncher::Script script{edge, false, false, false, false};
    std::vector<std::string> calls;
    bridge::BrowserAppWindow window(std::make_unique<ScriptedLauncher>(script, calls), url, "P", {});
    // With nothing running there is nothing to focus. That counts as success, and no browser is
    // looked for or started.
    EXPECT_TRUE(window.set_focus());
    EXPECT_EQ(calls, (std::vector<std::string>{"running?"}));
    ASSERT_TRUE(window.show());
    // Takes effect in the window made above, since its launcher refers to this script.
    script.has_window = true;
    calls.clear();
    EXPECT_TRUE(window.set_focus());
    EXPECT_EQ(calls, (std::vector<std::string>{"running?", "front"}));
}

// close may act only on a browser that was started for this window, and it says why when there is
// none.
TEST(BridgeWindow, CloseAsksTheBrowserStartedForItAndOnlyThatOne) {
    const std::string url = "http://127.0.0.1:1/#secret=ab";
    const std::filesystem::path edge = "C:/Edge/msedge.exe";
    struct Case {
        const char* what;
        std::optional<std::filesystem::path> edge;
        bool has_window;
        bool ended;  // the user closed the browser before
        std::vector<std::string> calls;
        // Empty when the close succeeds, otherwise the exact message.
        std::optional<std::string> error;
    };
    // In the second row show went to the default browser, so no process was started and the
    // question "running?" ends the matter. In the last one the browser runs, is asked to close,
    // and answers that it has no window, which gives a message of its own.
    const Case cases[] = {
        {"started in Edge: its windows are asked to close", edge, true, false, {"running?", "close"}, std::nullopt},
        {"opened in the default browser: no process of ours",
         std::nullopt, true, false, {"running?"}, "no browser window of the program's own shows the page"},
        {"the browser has ended", edge, true, true, {"running?"}, "no browser window of the program's own shows the page"},
        {"the browser is running without a window", edge, false, false, {"running?", "close"}, "its browser has no window open"},
    };
    for (const auto& c : cases) {
        ScriptedLauncher::Script script{c.edge, false, false, c.has_window, false};
        std::vector<std::string> calls;
        bridge::BrowserAppWindow window(std::make_unique<ScriptedLauncher>(script, calls), url, "P", {});
        ASSERT_TRUE(window.show()) << c.what;
        // Changed after show, because a successful start sets it to true.
        if (c.ended) script.running = false;
        // Drops the calls made by show, so that only those of close are compared.
        calls.clear();
        auto closed = window.close();
        EXPECT_EQ(calls, c.calls) << c.what;
        // Turns the result into an optional message, so success and the different failures can be
        // checked in one comparison.
        EXPECT_EQ(closed ? std::optional<std::string>() : std::optional<std::string>(closed.error()), c.error) << c.what;
    }
}

// The launcher goes on reporting a running process with a window after the close, so the window
// has to remember by itself that it was closed.
TEST(BridgeWindow, AClosedWindowIsClosedWhileItsBrowserWindsDownAndTheNextShowStartsANewOne) {
    const std::string url = "http://127.0.0.1:1/#secret=ab";
    const std::string edge = "C:/Edge/msedge.exe";
    const std::string start = "start " + edge + " | \"" + edge + "\" --app=" + url + " --user-data-dir=P --window-size=16,39";
    ScriptedLauncher::Script script{edge, false, false, true, false};
    std::vector<std::string> calls;
    bridge::BrowserAppWindow window(std::make_unique<ScriptedLauncher>(script, calls), url, "P", {});
    ASSERT_TRUE(window.show());
    ASSERT_TRUE(window.close());
    // The process and its window are still there: neither counts any more.
    calls.clear();
    // The answer comes from the window's own state; the empty list of calls below shows that the
    // launcher is not asked by is_open, set_focus or the second close.
    EXPECT_FALSE(window.is_open());
    EXPECT_TRUE(window.set_focus());
    auto again = window.close();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "no browser window of the program's own shows the page");
    EXPECT_EQ(calls, std::vector<std::string>{});
    // A new start, not a focus of the old window.
    ASSERT_TRUE(window.show());
    // Neither "running?" nor "front" comes first, as it does for a window that was not closed.
    // Asking would find the old window on its way out and raise it.
    EXPECT_EQ(calls, (std::vector<std::string>{"find_edge", start}));
    EXPECT_TRUE(window.is_open());
    calls.clear();
    // The new start counts again, so this close reaches the launcher.
    EXPECT_TRUE(window.close());
    EXPECT_EQ(calls, (std::vector<std::string>{"running?", "close"}));

    // A new start that fails and falls back to the default browser leaves it closed.
    script.start_fails = true;
    ASSERT_TRUE(window.show());
    EXPECT_FALSE(window.is_open());
}

// close_and_wait goes further than close: with no browser of its own running, it also asks for one
// left over from before.
TEST(BridgeWindow, AtTheProgramsEndTheWindowOfItsOwnBrowserClosesAndIsWaitedFor) {
    const std::string url = "http://127.0.0.1:1/#secret=ab";
    struct Case {
        const char* what;
        std::optional<std::filesystem::path> edge;
        bool has_window;
        std::vector<std::string> calls;
        // False for a run in which the window was not opened at all; show is then skipped.
        bool shown = true;
        bool left_over = false;
    };
    // "adopt" is asked only when "running?" was answered with no. With nothing to adopt the call
    // ends there and still succeeds. In the third row close finds no window, but the wait follows
    // all the same, as one may still appear. In the fourth the adopted browser is closed and
    // waited for like one that was started here.
    const Case cases[] = {
        {"its own browser: asked to close, then waited for", "C:/Edge/msedge.exe", true, {"running?", "close", "wait"}},
        {"the default browser: nothing of ours to close", std::nullopt, true, {"running?", "adopt"}},
        {"its browser shows no window (yet): the wait closes one it shows", "C:/Edge/msedge.exe", false,
         {"running?", "close", "wait"}},
        {"never shown, a browser of its profile left over from an earlier run: its window closes, waited for",
         "C:/Edge/msedge.exe", false, {"running?", "adopt", "close", "wait"}, false, true},
        {"never shown, nothing left over: nothing to close", "C:/Edge/msedge.exe", false, {"running?", "adopt"}, false},
    };
    for (const auto& c : cases) {
        ScriptedLauncher::Script script{c.edge, false, false, c.has_window, false, c.left_over};
        std::vector<std::string> calls;
        bridge::BrowserAppWindow window(std::make_unique<ScriptedLauncher>(script, calls), url, "P", {});
        if (c.shown) {
            ASSERT_TRUE(window.show()) << c.what;
        }
        calls.clear();
        // The result is true in each row, since having nothing to close is not a failure.
        EXPECT_TRUE(window.close_and_wait(std::chrono::milliseconds(100))) << c.what;
        EXPECT_EQ(calls, c.calls) << c.what;
    }
}

// Logical pixels on displays of 100 %, 125 %, 150 % and 175 %.
TEST(BridgeWindow, LogicalPixelsArePhysicalOnesScaledByTheDisplaysDpi) {
    // 96 DPI is 100 %, so the result is logical * dpi / 96: 680 at 168 DPI gives 1190. 521 at 120
    // DPI would be 651.25 and gives the whole number 651.
    const std::tuple<double, unsigned, long> cases[] = {
        {780, 96, 780}, {620, 96, 620}, {780, 120, 975}, {620, 120, 775},
        {780, 144, 1170}, {580, 144, 870}, {680, 168, 1190}, {521, 120, 651}, {0, 144, 0},
    };
    for (const auto& [logical, dpi, physical] : cases)
        EXPECT_EQ(bridge::physical_pixels(logical, dpi), physical) << logical << " at " << dpi;
}

// The command line's first size and place: the inner size with the frame's allowance, and
// for a centred window the position that centres it on the work area.
TEST(BridgeWindow, EdgeGetsTheFirstSizeAndForACentredWindowItsPosition) {
    const bridge::WindowShape main{780, 620, 680, 580, true, true, false};
    const bridge::WindowShape feedback{520, 640, 0, 0, false, false, true};
    const bridge::PixelRect area{0, 0, 1280, 984};
    auto g = bridge::edge_geometry(main, area);
    // The allowance for the frame is 16 by 39: 780 + 16 = 796 and 620 + 39 = 659.
    EXPECT_EQ(std::pair(g.width, g.height), std::pair(796L, 659L));
    EXPECT_FALSE(g.position);
    g = bridge::edge_geometry(feedback, area);
    EXPECT_EQ(std::pair(g.width, g.height), std::pair(536L, 679L));
    ASSERT_TRUE(g.position);
    // Half of what remains on each axis: (1280 - 536) / 2 = 372, and (984 - 679) / 2 = 152.5,
    // which becomes 152.
    EXPECT_EQ(*g.position, std::pair(372L, 152L));
    // A work area on a second display to the left; one smaller than the window.
    g = bridge::edge_geometry(feedback, bridge::PixelRect{-1920, 40, 1920, 1000});
    // The rectangle is left, top, width and height. The left edge is -1920 + (1920 - 536) / 2 =
    // -1228, and the top is 40 + 160 = 200.
    EXPECT_EQ(*g.position, std::pair(-1228L, 200L));
    g = bridge::edge_geometry(feedback, bridge::PixelRect{0, 0, 500, 600});
    // Centring would give a negative offset, (500 - 536) / 2 = -18. The position is held at the
    // corner of the area, so the top left of the window stays visible.
    EXPECT_EQ(*g.position, std::pair(0L, 0L));
    // Without a work area there is nothing to centre on, and the position is left to the browser.
    EXPECT_FALSE(bridge::edge_geometry(feedback, std::nullopt).position);
}

// What the program changes of the browser's window: its first inner size, its minimum, the
// fixed size, frame and place of the feedback window, whatever the browser did meanwhile.
TEST(BridgeWindow, TheBrowsersWindowIsBroughtToItsShape) {
    constexpr std::uint32_t kOverlapped = 0x00CF0000;  // WS_OVERLAPPEDWINDOW
    constexpr std::uint32_t kFixed = 0x00CA0000;       // without the sizing border and the maximise box
    const bridge::WindowShape main{780, 620, 680, 580, true, true, false};
    const bridge::WindowShape feedback{520, 640, 0, 0, false, false, true};
    const bridge::PixelRect area{0, 0, 1920, 1040};
    // The outer and the client size are given separately because their difference is the frame:
    // 700 - 684 = 16 wide and 500 - 461 = 39 high in the first row.
    auto facts = [&](bridge::PixelRect outer, long cw, long ch, std::uint32_t style, unsigned dpi = 96, bool max = false,
                     bool min = false) { return bridge::WindowFacts{outer, cw, ch, style, max, min, dpi, area, {}}; };
    // `first` tells the first show from a later look at the window. An empty `style` or `outer`
    // means that this part is left alone.
    struct Case {
        const char* what;
        bridge::WindowShape shape;
        bridge::WindowFacts facts;
        bool first;
        std::optional<std::uint32_t> style;
        bool restore;
        std::optional<bridge::PixelRect> outer;
    };
    // New sizes are the scaled inner size plus the measured frame. At 144 DPI the frame is 24 by
    // 50, so 1170 + 24 = 1194 and 930 + 50 = 980. Later looks enforce the minimum on each axis by
    // itself: the narrower window grows to 696 and keeps its height of 739. For feedback the style
    // goes first, still with the old frame; once restyled its frame is 6 by 29, which gives 526 by
    // 669 and the new centre 697, 185. The style bit 0x1 survives, because only the unwanted bits
    // are taken out.
    const Case cases[] = {
        {"main, first show: 780 x 620 inside the frame, where the system put it",
         main, facts({10, 20, 700, 500}, 684, 461, kOverlapped), true, {}, false, bridge::PixelRect{10, 20, 796, 659}},
        {"main, first show at 144 DPI: 1170 x 930 physical",
         main, facts({10, 20, 700, 500}, 676, 450, kOverlapped, 144), true, {}, false, bridge::PixelRect{10, 20, 1194, 980}},
        {"main, first show already right", main, facts({10, 20, 796, 659}, 780, 620, kOverlapped), true, {}, false, {}},
        {"main, dragged below the minimum: back to 680 x 580, the top left kept",
         main, facts({50, 60, 416, 339}, 400, 300, kOverlapped), false, {}, false, bridge::PixelRect{50, 60, 696, 619}},
        {"main, only narrower than the minimum", main, facts({50, 60, 616, 739}, 600, 700, kOverlapped), false, {}, false,
         bridge::PixelRect{50, 60, 696, 739}},
        {"main, larger than the minimum: the user's size", main, facts({50, 60, 916, 739}, 900, 700, kOverlapped), false, {},
         false, {}},
        {"main, minimum at 144 DPI: 1020 x 870", main, facts({0, 0, 816, 739}, 800, 700, kOverlapped, 144), false, {}, false,
         bridge::PixelRect{0, 0, 1036, 909}},
        {"main, maximised: left so", main, facts({0, 0, 1920, 1040}, 1920, 1017, kOverlapped, 96, true), false, {}, false, {}},
        {"main, minimised: left so", main, facts({-32000, -32000, 160, 28}, 0, 0, kOverlapped, 96, false, true), false, {},
         false, {}},
        {"feedback, first show: the sizing border and the maximise box go first",
         feedback, facts({100, 100, 536, 679}, 520, 640, kOverlapped), true, kFixed, false, bridge::PixelRect{692, 180, 536, 679}},
        {"feedback, first show restyled: 520 x 640 in its thin frame, centred",
         feedback, facts({100, 100, 536, 679}, 530, 650, kFixed), true, {}, false, bridge::PixelRect{697, 185, 526, 669}},
        {"feedback, the browser put the styles back", feedback, facts({692, 180, 526, 669}, 520, 640, kOverlapped | 0x1),
         false, kFixed | 0x1, false, {}},
        {"feedback, maximised by the browser: restored", feedback, facts({0, 0, 1920, 1040}, 1914, 1011, kFixed, 96, true),
         false, {}, true, {}},
        {"feedback, resized by the browser: its size again, not moved",
         feedback, facts({300, 200, 806, 669}, 800, 640, kFixed), false, {}, false, bridge::PixelRect{300, 200, 526, 669}},
        {"feedback, moved by the user: stays", feedback, facts({300, 200, 526, 669}, 520, 640, kFixed), false, {}, false, {}},
        {"feedback at 120 DPI: 650 x 800", feedback, facts({0, 0, 526, 669}, 520, 640, kFixed, 120), false, {}, false,
         bridge::PixelRect{0, 0, 656, 829}},
    };
    for (const auto& c : cases) {
        // A pure decision from shape and facts, so no real window is needed here.
        const auto fix = bridge::window_fix(c.shape, c.facts, c.first);
        EXPECT_EQ(fix.style, c.style) << c.what;
        EXPECT_EQ(fix.restore, c.restore) << c.what;
        EXPECT_EQ(fix.outer, c.outer) << c.what;
        // empty() has to hold exactly when none of the three parts asks for a change.
        EXPECT_EQ(fix.empty(), !c.style && !c.restore && !c.outer) << c.what;
    }
}

// The browser's own strip inside its client area (Edge's title strip above the page), learnt
// from the page's viewport, goes into the first size while the window still has the size the
// program gave it, into the minimum, and into the fixed size of the feedback window.
TEST(BridgeWindow, TheBrowsersStripInsideTheClientAreaIsAddedToTheWindowsSizes) {
    constexpr std::uint32_t kOverlapped = 0x00CF0000;
    constexpr std::uint32_t kFixed = 0x00CA0000;
    const bridge::WindowShape main{780, 620, 680, 580, true, true, false};
    const bridge::WindowShape feedback{520, 640, 0, 0, false, false, true};
    // A minimum of 0 by 0 stands for no minimum; the strip must not turn it into one of 31.
    const bridge::WindowShape no_minimum{780, 620, 0, 0, true, true, false};
    const bridge::PixelRect area{0, 0, 1920, 1040};
    // The window as the program left it after its first fix at this DPI (frame 16 x 39), and
    // then as the user or the browser may have changed it.
    struct Window {
        bridge::PixelRect given;  // its rectangle after the first fix
        bridge::PixelRect outer;  // now
        long client_width, client_height;
        std::uint32_t style;
        unsigned dpi;
        bool maximized;
    };
    // Each row goes through two steps: the report gives the strip, and the strip gives the fix.
    // They are checked separately, so a failure shows which step went wrong.
    struct Case {
        const char* what;
        bridge::WindowShape shape;
        Window window;
        std::pair<long, long> viewport;               // the page's report
        // Empty when the report cannot be believed, which is not the same as a strip of 0 by 0.
        std::optional<bridge::BrowserChrome> chrome;  // learnt from it
        std::optional<bridge::PixelRect> outer;       // the fix then
    };
    // The strip is the client area less the page: 620 - 589 = 31, so the outer height grows from
    // 659 to 690. Resized to 700 x 600, the window falls below the minimum with the strip, 580 +
    // 31 = 611, and becomes 611 + 39 = 650 high. A page of 200 would mean a strip of 420 out of
    // 620 and is ignored. Feedback needs 640 + 31 + 29 = 700 and is centred again at (1040 - 700)
    // / 2 = 170, unless the user has moved it.
    const Case cases[] = {
        {"no chrome: the page has the whole client area, nothing changes",
         main, {{10, 20, 796, 659}, {10, 20, 796, 659}, 780, 620, kOverlapped, 96, false}, {780, 620},
         bridge::BrowserChrome{0, 0}, std::nullopt},
        {"a strip of 31 at 96 DPI: the first size grows by it, 780 x 651",
         main, {{10, 20, 796, 659}, {10, 20, 796, 659}, 780, 620, kOverlapped, 96, false}, {780, 589},
         bridge::BrowserChrome{0, 31}, bridge::PixelRect{10, 20, 796, 690}},
        {"a strip of 46 at 144 DPI: 1170 x (930 + 46)",
         main, {{10, 20, 1194, 980}, {10, 20, 1194, 980}, 1170, 930, kOverlapped, 144, false}, {1170, 884},
         bridge::BrowserChrome{0, 46}, bridge::PixelRect{10, 20, 1194, 1026}},
        {"moved but not resized: still its first size, where the user put it",
         main, {{10, 20, 796, 659}, {300, 200, 796, 659}, 780, 620, kOverlapped, 96, false}, {780, 589},
         bridge::BrowserChrome{0, 31}, bridge::PixelRect{300, 200, 796, 690}},
        {"resized by the user already: the user's size stays",
         main, {{10, 20, 796, 659}, {10, 20, 916, 739}, 900, 700, kOverlapped, 96, false}, {900, 669},
         bridge::BrowserChrome{0, 31}, std::nullopt},
        {"resized by the user to just above the minimum: now under minimum and strip, 680 x 611",
         main, {{10, 20, 796, 659}, {10, 20, 716, 639}, 700, 600, kOverlapped, 96, false}, {700, 569},
         bridge::BrowserChrome{0, 31}, bridge::PixelRect{10, 20, 716, 650}},
        {"maximised: left so",
         main, {{10, 20, 796, 659}, {0, 0, 1920, 1040}, 1920, 1017, kOverlapped, 96, true}, {1920, 986},
         bridge::BrowserChrome{0, 31}, std::nullopt},
        {"a report larger than the client area: no chrome, never a negative one",
         main, {{10, 20, 796, 659}, {10, 20, 796, 659}, 780, 620, kOverlapped, 96, false}, {800, 640},
         bridge::BrowserChrome{0, 0}, std::nullopt},
        {"absurd: a strip over a third of the window is ignored",
         main, {{10, 20, 796, 659}, {10, 20, 796, 659}, 780, 620, kOverlapped, 96, false}, {780, 200},
         std::nullopt, std::nullopt},
        {"absurd: a page of no size",
         main, {{10, 20, 796, 659}, {10, 20, 796, 659}, 780, 620, kOverlapped, 96, false}, {0, 589},
         std::nullopt, std::nullopt},
        {"no minimum: none with the strip either",
         no_minimum, {{10, 20, 796, 659}, {10, 20, 416, 339}, 400, 300, kOverlapped, 96, false}, {400, 269},
         bridge::BrowserChrome{0, 31}, std::nullopt},
        {"feedback, fixed: 520 x (640 + 31), centred again",
         feedback, {{697, 185, 526, 669}, {697, 185, 526, 669}, 520, 640, kFixed, 96, false}, {520, 609},
         bridge::BrowserChrome{0, 31}, bridge::PixelRect{697, 170, 526, 700}},
        {"feedback, fixed, moved by the user: its fixed size with the strip, where it is",
         feedback, {{697, 185, 526, 669}, {100, 100, 526, 669}, 520, 640, kFixed, 96, false}, {520, 609},
         bridge::BrowserChrome{0, 31}, bridge::PixelRect{100, 100, 526, 700}},
    };
    for (const auto& c : cases) {
        const auto& w = c.window;
        const auto chrome =
            bridge::chrome_from_viewport(w.client_width, w.client_height, c.viewport.first, c.viewport.second);
        EXPECT_EQ(chrome, c.chrome) << c.what;
        // An unbelievable report counts as no strip, so the window keeps the sizes it would have
        // without one.
        bridge::WindowFacts facts{w.outer, w.client_width, w.client_height, w.style, w.maximized, false, w.dpi, area,
                                  chrome.value_or(bridge::BrowserChrome{})};
        // Compares the size the program gave with the present one. As long as they agree, the fix
        // is worked out as for a first show, so the page gets its full first size; after the user
        // has resized the window, only the minimum or the fixed size is enforced.
        const auto again = bridge::first_shape_again(c.shape, w.given, facts);
        const auto fix = again ? bridge::window_fix(*again, facts, true) : bridge::window_fix(c.shape, facts, false);
        EXPECT_EQ(fix.outer, c.outer) << c.what;
    }

    // From then on: the minimum is the page's 680 x 580 with the strip, and the fixed size too.
    const bridge::BrowserChrome strip{0, 31};
    // Gives the rectangle of a later fix, not the first one, with the strip already known.
    auto kept = [&](const bridge::WindowShape& shape, bridge::PixelRect outer, long cw, long ch, std::uint32_t style,
                    unsigned dpi, bridge::BrowserChrome chrome) {
        return bridge::window_fix(shape, bridge::WindowFacts{outer, cw, ch, style, false, false, dpi, area, chrome}, false)
            .outer;
    };
    // The height is 580 + 31 + 39 = 650; the next line has no strip and stops at 619.
    EXPECT_EQ(kept(main, {50, 60, 416, 339}, 400, 300, kOverlapped, 96, strip), (bridge::PixelRect{50, 60, 696, 650}));
    EXPECT_EQ(kept(main, {50, 60, 416, 339}, 400, 300, kOverlapped, 96, {}), (bridge::PixelRect{50, 60, 696, 619}));
    // At 144 DPI the minimum is 1020 x 870 and the strip 46, so the height becomes 870 + 46 + 39 =
    // 955. The strip is in physical pixels and is not scaled again.
    EXPECT_EQ(kept(main, {0, 0, 1036, 909}, 1020, 870, kOverlapped, 144, {0, 46}), (bridge::PixelRect{0, 0, 1036, 955}));
    // Exactly at the minimum with the strip, 611 high, there is nothing to do.
    EXPECT_EQ(kept(main, {50, 60, 716, 650}, 700, 611, kOverlapped, 96, strip), std::nullopt);
    EXPECT_EQ(kept(feedback, {300, 200, 806, 669}, 800, 640, kFixed, 96, strip), (bridge::PixelRect{300, 200, 526, 700}));
    // This is the rectangle that the line before asked for. Looking at it again asks for no
    // change, so the fix settles and does not repeat itself.
    EXPECT_EQ(kept(feedback, {300, 200, 526, 700}, 520, 671, kFixed, 96, strip), std::nullopt);
}

// A page's viewport goes to the browser started for the window, and nowhere else.
TEST(BridgeWindow, APagesViewportReachesOnlyTheBrowserStartedForTheWindow) {
    const std::string url = "http://127.0.0.1:1/#secret=ab";
    struct Case {
        const char* what;
        std::optional<std::filesystem::path> edge;
        // `closed` is a close by the program, `ended` a browser that went away by itself.
        bool closed, ended;
        std::vector<std::string> calls;
    };
    // After a close by the program not even "running?" is asked, since the old process may still
    // be there. In the other rows the answer to that question decides whether the report is passed
    // on.
    const Case cases[] = {
        {"its own browser", "C:/Edge/msedge.exe", false, false, {"running?", "viewport 780 589"}},
        {"the default browser: no window of ours", std::nullopt, false, false, {"running?"}},
        {"closed by the program", "C:/Edge/msedge.exe", true, false, {}},
        {"its browser has ended", "C:/Edge/msedge.exe", false, true, {"running?"}},
    };
    for (const auto& c : cases) {
        ScriptedLauncher::Script script{c.edge, false, false, true, false};
        std::vector<std::string> calls;
        bridge::BrowserAppWindow window(std::make_unique<ScriptedLauncher>(script, calls), url, "P", {});
        ASSERT_TRUE(window.show()) << c.what;
        if (c.closed) {
            ASSERT_TRUE(window.close()) << c.what;
        }
        // Set after show, whose successful start had made it true.
        if (c.ended) script.running = false;
        // From here the list holds what page_viewport alone causes.
        calls.clear();
        window.page_viewport(780, 589);
        EXPECT_EQ(calls, c.calls) << c.what;
    }
}

// Goes through the three states of the variable: empty, naming a file that can be written, and
// naming one that cannot.
TEST(BridgeUrlFile, TheAddressIsWrittenOnlyWhenTheVariableNamesAFile) {
    TempDir dir;
    const auto file = dir.path() / "url.txt";
    set_variable(bridge::kTestUrlFileVariable, "");
    // With no file named there is nothing to write, and that is a success; the directory stays
    // empty.
    EXPECT_TRUE(bridge::write_test_url_file("http://127.0.0.1:1/#secret=ab"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    set_variable(bridge::kTestUrlFileVariable, file.string());
    EXPECT_TRUE(bridge::write_test_url_file("http://127.0.0.1:1/#secret=ab"));
    // The second address replaces the first and is not appended, so a reader finds a single
    // address in the file.
    EXPECT_TRUE(bridge::write_test_url_file("http://127.0.0.1:2/#secret=cd"));
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "http://127.0.0.1:2/#secret=cd");
    // One entry in the directory means that writing left no helper file beside the address.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // The directory "missing" does not exist, so the write fails and says so.
    set_variable(bridge::kTestUrlFileVariable, (dir.path() / "missing" / "url.txt").string());
    EXPECT_FALSE(bridge::write_test_url_file("x"));
    // Removes the variable again, as it would otherwise reach the tests that run later in this
    // process.
    set_variable(bridge::kTestUrlFileVariable, "");
}

}  // namespace
}  // namespace dunmora::testing
