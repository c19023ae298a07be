// Sending feedback: the checks, the pictures' decoding and recognition, the context, the
// multipart form part by part, and the answers of a local stand-in service (accepted,
// refused, failing, stalled, unreachable); the two plugin commands.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "analytics_fakes.hpp"
#include "fake_feedback_service.hpp"

#include "infra/analytics/feedback_page.hpp"
#include "infra/analytics/feedback_plugin.hpp"
#include "infra/analytics/feedback_submit.hpp"
#include "json/parse.hpp"
#include "util/base64.hpp"

namespace dunmora::infra::analytics {
namespace {

using testing::FakeFeedbackService;
using testing::FeedbackReply;
using testing::ParsedPart;

// Checks feedback submission from its single steps up to the plugin's commands. The first tests
// call validation, Base64 decoding, image detection, context building and boundary choice
// directly. Rig then joins a client with a real HTTP transport to FakeFeedbackService: a test
// scripts the reply first, submits, and takes the recorded request apart with parts_of. The
// command tests go through Commands, which puts FakeWindows in the place of real windows and runs
// spawned work at once, so the answer is there when call() returns. The fixtures are built anew in
// each test, so no requests or windows carry over.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string("\0\0\0\rIHDR", 8) + "pixels";
// The explicit length keeps the zero bytes; built from the bare literal, the string would stop at
// the first one. The same holds for the other samples with zeros.
const std::string kGif = "GIF89a" + std::string("\x01\x00\x01\x00", 4);
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF";
const std::string kWebp = "RIFF" + std::string("\x10\0\0\0", 4) + "WEBPVP8 ";

// Takes raw bytes and encodes them, so a test can name the picture's content directly. Cases that
// need malformed Base64 build the FeedbackImage themselves.
FeedbackImage image(std::string name, std::string type, const std::string& bytes) {
    return {std::move(name), std::move(type), util::base64_encode(bytes)};
}

// With its defaults this passes validation and leaves every optional field unset, so a test
// changes just the field it is about.
FeedbackPayload payload(std::string type = "bug", std::string content = "It broke.") {
    FeedbackPayload p;
    p.type = std::move(type);
    p.content = std::move(content);
    return p;
}

// n copies of a character (its UTF-8 bytes).
std::string repeat(const std::string& ch, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += ch;
    return out;
}

// Some cases break two rules at once to fix the order of the checks: an unknown type with empty
// content reports the type, a rating of 9 with a bad image reports the rating.
TEST(FeedbackValidation, ChecksInOrder) {
    struct Case {
        FeedbackPayload p;
        const char* error;  // nullptr: passes
    };
    // Applies one change to a copy of the valid payload, so the expected error can come from that
    // change alone.
    auto with = [](auto change) {
        auto p = payload();
        change(p);
        return p;
    };
    // Six images, the first with a type that is not allowed: the expected error is about the
    // count, which shows that the count is checked before the types.
    std::vector<FeedbackImage> six(6, FeedbackImage{"x.png", "image/png", ""});
    six[0].content_type = "image/bmp";
    // Content length is counted in characters, not bytes: 5000 copies of a two-byte or of a
    // four-byte character pass and 5001 fail. Blanks count and are not trimmed. The image data
    // "%%" passes because validation does not decode it. With several images the first bad one is
    // named, here b and not c.
    const Case cases[] = {
        {payload(), nullptr},
        {payload("Bug"), "Invalid feedback type 'Bug'. Allowed values: bug, suggestion, complaint, other"},
        {payload(" bug"), "Invalid feedback type ' bug'. Allowed values: bug, suggestion, complaint, other"},
        {payload("nonsense", ""), "Invalid feedback type 'nonsense'. Allowed values: bug, suggestion, complaint, other"},
        {payload("suggestion", ""), "Content must be between 1 and 5000 characters"},
        {payload("complaint", "   "), nullptr},
        {payload("other", repeat("é", 5000)), nullptr},
        {payload("other", repeat("é", 5001)), "Content must be between 1 and 5000 characters"},
        {payload("other", repeat("\xF0\x9F\x98\x80", 5000)), nullptr},  // outside the BMP: one each
        {payload("other", repeat("\xF0\x9F\x98\x80", 5001)), "Content must be between 1 and 5000 characters"},
        {with([](FeedbackPayload& p) { p.rating = 0; }), "Rating must be between 1 and 5"},
        {with([](FeedbackPayload& p) { p.rating = 6; }), "Rating must be between 1 and 5"},
        {with([](FeedbackPayload& p) { p.rating = 255; }), "Rating must be between 1 and 5"},
        {with([](FeedbackPayload& p) { p.rating = 1; }), nullptr},
        {with([](FeedbackPayload& p) { p.rating = 5; }), nullptr},
        {with([&](FeedbackPayload& p) { p.images = six; }), "Maximum 5 images allowed"},
        {with([](FeedbackPayload& p) { p.images = std::vector<FeedbackImage>(5, {"x", "image/webp", "%%"}); }), nullptr},
        {with([](FeedbackPayload& p) { p.images = {{{"a.jpg", "image/jpg", ""}}}; }),
         "Image 'a.jpg' has unsupported type 'image/jpg'. Allowed: image/jpeg, image/png, image/webp, image/gif"},
        {with([](FeedbackPayload& p) { p.images = {{{"a", "image/png", ""}, {"b", "IMAGE/PNG", ""}, {"c", "x", ""}}}; }),
         "Image 'b' has unsupported type 'IMAGE/PNG'. Allowed: image/jpeg, image/png, image/webp, image/gif"},
        {with([](FeedbackPayload& p) { p.images = {{{"a", "image/png; charset=utf-8", ""}}}; }),
         "Image 'a' has unsupported type 'image/png; charset=utf-8'. Allowed: image/jpeg, image/png, image/webp, image/gif"},
        {with([](FeedbackPayload& p) { p.rating = 9; p.images = {{{"a", "x", ""}}}; }), "Rating must be between 1 and 5"},
    };
    for (const auto& c : cases) {
        auto v = validate_feedback(c.p);
        if (!c.error) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // asked of a successful result.
            EXPECT_TRUE(v) << c.p.type << " " << c.p.content.size() << ": " << v.error();
        } else {
            ASSERT_FALSE(v) << c.error;
            EXPECT_EQ(v.error(), c.error);
        }
    }
}

TEST(FeedbackBase64, StrictDecoding) {
    // One byte needs two symbols and two padding signs, two bytes need three and one, three bytes
    // need four and none. The last case uses the + and / of the standard alphabet: 62, 63, 62, 63
    // as six-bit groups give the bytes FB FF BF.
    const std::pair<const char*, const char*> good[] = {
        {"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"QUJDRA==", "ABCD"}, {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& [text, bytes] : good) {
        auto d = decode_base64_strict(text);
        ASSERT_TRUE(d) << text << ": " << d.error();
        EXPECT_EQ(*d, bytes) << text;
    }
    // Symbols are reported by their decimal byte value and offsets count from zero: in "data:" the
    // colon, 58, stands at offset 4. Padding is required, so QQ alone fails. Unused bits must be
    // zero: in QR== the R has value 17, binary 010001, and its last four bits belong to no byte,
    // so it is refused where QQ== is accepted.
    const std::pair<const char*, const char*> bad[] = {
        {"data:image/png;base64,QQ==", "Invalid symbol 58, offset 4."},
        {"QU JD", "Invalid symbol 32, offset 2."},
        {"QUJD\n", "Invalid symbol 10, offset 4."},
        {"QQ=A", "Invalid symbol 61, offset 2."},
        {"=QQ=", "Invalid symbol 61, offset 0."},
        {"QQ===", "Invalid symbol 61, offset 2."},
        {"QUJ-", "Invalid symbol 45, offset 3."},
        {"Q", "Invalid input length: 1"},
        {"QUJDR", "Invalid input length: 5"},
        {"QQ", "Invalid padding"},
        {"QUI", "Invalid padding"},
        {"QQ=", "Invalid padding"},
        {"QUJD=", "Invalid padding"},
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"QUJ=", "Invalid last symbol 74, offset 2."},
    };
    for (const auto& [text, error] : bad) {
        auto d = decode_base64_strict(text);
        ASSERT_FALSE(d) << text;
        EXPECT_EQ(d.error(), error) << text;
    }
}

TEST(FeedbackImages, TypeFromTheBytesAndTheUploadName) {
    // The image as it arrives, then the type and the file name that must be used for the upload.
    struct Case {
        FeedbackImage in;
        const char* mime;
        const char* file;
    };
    // A known signature beats the claimed type, and the claimed type stays when the bytes match
    // none: a single FF is too short to count as JPEG. The name is the last path component, with
    // both slashes as separators and a drive prefix removed, so D:pic.png gives pic.png. Where no
    // file name is left, as for "..", "C:\" or a bare network share, the name becomes "image".
    const Case cases[] = {
        {image("C:\\Users\\me\\Pictures\\shot.png", "image/jpeg", kPng), "image/png", "shot.png"},
        {image("home/me/a.gif", "image/webp", kGif), "image/gif", "a.gif"},
        {image("b.jpg", "image/png", kJpeg), "image/jpeg", "b.jpg"},
        {image("c", "image/png", kWebp), "image/webp", "c"},
        {image("GIF87a.bin", "image/png", "GIF87a"), "image/gif", "GIF87a.bin"},
        {image("short", "image/webp", "\xFF"), "image/webp", "short"},
        {image("text", "image/gif", "just text, no picture"), "image/gif", "text"},
        {image("", "image/png", ""), "image/png", "image"},
        {image("..", "image/png", ""), "image/png", "image"},
        {image("a\\b\\..", "image/png", ""), "image/png", "image"},
        {image("C:\\", "image/png", ""), "image/png", "image"},
        {image("C:", "image/png", ""), "image/png", "image"},
        {image("/", "image/png", ""), "image/png", "image"},
        {image("dir/pic.png/", "image/png", ""), "image/png", "pic.png"},
        {image("dir/pic.png/.", "image/png", ""), "image/png", "pic.png"},
        {image("D:pic.png", "image/png", ""), "image/png", "pic.png"},
        {image("\\\\server\\share", "image/png", ""), "image/png", "image"},
        {image("\\\\server\\share\\x.png", "image/png", ""), "image/png", "x.png"},
        {image("截图 \"1\".png", "image/png", ""), "image/png", "截图 \"1\".png"},
    };
    for (const auto& c : cases) {
        auto d = detect_image_type(c.in);
        ASSERT_TRUE(d) << c.in.name << ": " << d.error();
        EXPECT_EQ(d->mime_type, c.mime) << c.in.name;
        EXPECT_EQ(d->file_name, c.file) << c.in.name;
    }
    // The decoded bytes come back whole, including the zero bytes in the sample.
    auto decoded = detect_image_type(image("p.png", "image/png", kPng));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bytes, kPng);
}

TEST(FeedbackImages, SizeLimitAndDecodeErrors) {
    // The limit applies to the decoded bytes and is inclusive: 5 * 1024 * 1024 = 5242880 bytes
    // pass and one more is refused, although the Base64 text of the accepted picture is already
    // about 7 million characters long.
    const std::string exact(kMaxFeedbackImageBytes, '\x01');
    auto ok = detect_image_type(image("big.png", "image/png", exact));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->bytes.size(), 5242880u);
    auto over = detect_image_type(image("huge.png", "image/png", exact + "x"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "Image 'huge.png' exceeds the maximum size of 5 MB");
    // Built without image(), so that the data address prefix itself reaches the decoder. The
    // decoder's text is passed on behind the image's name.
    auto prefixed = detect_image_type({"p.png", "image/png", "data:image/png;base64,QQ=="});
    ASSERT_FALSE(prefixed);
    EXPECT_EQ(prefixed.error(), "Failed to decode image 'p.png': Invalid symbol 58, offset 4.");
}

TEST(FeedbackContext, SystemFactsWinAndExtrasSortIn) {
    const auto props = testing::fixed_props();
    // The caller's osName loses to the system's value, while keys that do not clash are added.
    // Keys come out sorted by byte value, also inside nested objects, which is why Z stands before
    // appVersion.
    auto ctx = feedback_context(json::parse(R"({"osName":"Mine","page":"settings","Z":1,"nested":{"b":[1],"a":2}})").value(),
                                props, "1.0.1");
    EXPECT_EQ(json::to_compact_text(ctx),
              R"({"Z":1,"appVersion":"1.0.1","engineName":"WebView2","engineVersion":"120.0.2210.91","isDebug":false,)"
              R"("locale":"en-US","nested":{"a":2,"b":[1]},"osName":"Windows","osVersion":"10.0.22631","page":"settings",)"
              R"("sdkVersion":"dunmora-analytics@1.0.0"})");
    const std::string plain =
        R"({"appVersion":"1.0.1","engineName":"WebView2","engineVersion":"120.0.2210.91","isDebug":false,)"
        R"("locale":"en-US","osName":"Windows","osVersion":"10.0.22631","sdkVersion":"dunmora-analytics@1.0.0"})";
    // A context that is not an object has no keys to merge, so it is dropped without an error and
    // the system facts stand alone, as with no context at all.
    for (const char* other : {"\"text\"", "[1,2]", "3", "true", "null"})
        EXPECT_EQ(json::to_compact_text(feedback_context(json::parse(other).value(), props, "1.0.1")), plain) << other;
    EXPECT_EQ(json::to_compact_text(feedback_context(std::nullopt, props, "1.0.1")), plain);
}

TEST(FeedbackForm, BoundaryIsNeverInAPart) {
    // Two bodies contain a candidate each, boundary-one in the image and boundary-two in the
    // content, so the search has to look into files as well as text and go on to the third.
    std::vector<FormPart> parts{{"type", std::nullopt, std::nullopt, "bug"},
                                {"images", "a.png", "image/png", "xx--boundary-one--xx"},
                                {"content", std::nullopt, std::nullopt, "see boundary-two here"}};
    std::deque<std::string> candidates{"boundary-one", "boundary-two", "boundary-three"};
    int drawn = 0;
    // Hands out the candidates in order and counts the draws. The list must hold one that is
    // accepted, because front() on an empty deque is undefined.
    const auto chosen = choose_boundary(parts, [&] {
        ++drawn;
        auto c = candidates.front();
        candidates.pop_front();
        return c;
    });
    EXPECT_EQ(chosen, "boundary-three");
    EXPECT_EQ(drawn, 3);
    const auto body = multipart_body(parts, chosen);
    auto parsed = testing::parse_multipart(body, chosen);
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[1].disposition, R"(form-data; name="images"; filename="a.png")");
    // A refused candidate inside a body is plain data and must survive writing and parsing.
    EXPECT_EQ(parsed[1].body, "xx--boundary-one--xx");
    const auto a = random_boundary(), b = random_boundary();
    EXPECT_NE(a, b);
    // The fixed prefix is followed by 32 random characters.
    EXPECT_EQ(a.size(), std::string("dunmora-form-").size() + 32);
}

// ---------------------------------------------------------------------------------------
// Against the stand-in service

struct Rig {
    // With an empty base the client talks to the rig's own service; a given base sends it
    // elsewhere, and the service then merely records that nothing arrived.
    explicit Rig(std::chrono::milliseconds limit = std::chrono::milliseconds(10000), std::string base = "")
        : config(testing::dev_config(base.empty() ? service.base() : base)) {
        ClientDeps deps;
        deps.transport = infra::http::make_beast_client();
        deps.props = testing::fixed_props();
        deps.request_limit = limit;
        // A constant source takes chance out of whatever the client draws from it.
        deps.random = [] { return 1u; };
        client = std::make_shared<TamoanalyticsClient>(config, "1.0.1", deps);
    }
    // The service must be declared before config, whose initializer asks it for its address.
    // Members are destroyed in reverse order, so the rig also drops its hold on the client before
    // the service ends.
    FakeFeedbackService service;
    Config config;
    std::shared_ptr<TamoanalyticsClient> client;
};

// Uses the boundary that the request itself announces. When the header is missing or of another
// type the boundary is empty, and parse_multipart records a failure and returns no parts; callers
// check the size or use at() before relying on a part.
std::vector<ParsedPart> parts_of(const testing::RecordedRequest& r) {
    return testing::parse_multipart(r.body, testing::boundary_of(r.header("content-type")));
}

TEST(FeedbackService, AcceptedFormPartByPart) {
    Rig rig;
    // The answer has blanks around it, its keys in reverse order, an unknown field and a negative
    // id, none of which may disturb the reading.
    rig.service.reply_with({201, "application/json", R"( {"status":"received","id":-77,"extra":{"a":[1]}} )"});
    auto p = payload("suggestion", "  two blanks around  ");
    // An empty contact is still a given one and is sent as an empty part; an unset contact sends
    // no part.
    p.contact = "";
    p.rating = 5;
    p.context = json::parse(R"({"page":"about","osName":"spoof"})").value();
    // The three pictures cover a wrong claimed type with a Windows path, a name with quotes, and
    // an empty name with no bytes, where the claimed type and the name "image" are used.
    p.images = {{image("C:\\shots\\one.png", "image/jpeg", kPng), image("dir/two \"q\".gif", "image/webp", kGif),
                 image("", "image/png", "")}};
    auto answer = rig.client->submit_feedback(p);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->id, -77);
    EXPECT_EQ(answer->status, "received");

    const auto requests = rig.service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/v0/feedback");
    EXPECT_EQ(r.header("app-key"), testing::kDevKey);
    EXPECT_EQ(r.header("user-agent"), "Windows/10.0.22631 WebView2/120.0.2210.91 en-US");
    // The recorded body must be as long as the header announced, so the form was sent whole.
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.headers.count("content-type"), 1u);
    const auto boundary = testing::boundary_of(r.header("content-type"));
    ASSERT_FALSE(boundary.empty()) << r.header("content-type");
    const auto parts = parts_of(r);
    // Five text parts, then three images in the order given.
    ASSERT_EQ(parts.size(), 8u);
    const std::pair<const char*, std::string> texts[] = {
        {"type", "suggestion"},
        {"content", "  two blanks around  "},
        {"contact", ""},
        {"rating", "5"},
        {"context", R"({"appVersion":"1.0.1","engineName":"WebView2","engineVersion":"120.0.2210.91","isDebug":false,)"
                    R"("locale":"en-US","osName":"Windows","osVersion":"10.0.22631","page":"about",)"
                    R"("sdkVersion":"dunmora-analytics@1.0.0"})"},
    };
    // Text parts carry no Content-Type, not even the context, although it is JSON. The spoofed
    // osName from the payload has given way to the system's value.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(parts[i].disposition, std::string("form-data; name=\"") + texts[i].first + "\"");
        EXPECT_FALSE(parts[i].content_type) << texts[i].first;
        EXPECT_EQ(parts[i].body, texts[i].second) << texts[i].first;
    }
    EXPECT_EQ(parts[5].disposition, R"(form-data; name="images"; filename="one.png")");
    EXPECT_EQ(parts[5].content_type, "image/png");
    EXPECT_EQ(parts[5].body, kPng);
    // Quotes in a file name are sent as %22, since a raw quote would end the quoted value early.
    EXPECT_EQ(parts[6].disposition, R"(form-data; name="images"; filename="two %22q%22.gif")");
    EXPECT_EQ(parts[6].content_type, "image/gif");
    EXPECT_EQ(parts[6].body, kGif);
    EXPECT_EQ(parts[7].disposition, R"(form-data; name="images"; filename="image")");
    EXPECT_EQ(parts[7].content_type, "image/png");
    EXPECT_EQ(parts[7].body, "");
    // The boundary must not occur in a part, or the receiver would cut the part there.
    for (const auto& part : parts) EXPECT_EQ(part.body.find(boundary), std::string::npos);
}

TEST(FeedbackService, OptionalPartsLeftOut) {
    Rig rig;
    auto answer = rig.client->submit_feedback(payload("other", "x"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (FeedbackResponse{42, "received"}));
    // requests() returns a copy that ends with this statement; that is fine because parts_of
    // copies the pieces into strings of its own. at(0) throws when no request has arrived.
    const auto parts = parts_of(rig.service.requests().at(0));
    // Contact, rating and images are left out, but the context is sent even when the caller gives
    // none, as it carries the system facts.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].disposition, R"(form-data; name="type")");
    EXPECT_EQ(parts[1].disposition, R"(form-data; name="content")");
    EXPECT_EQ(parts[2].disposition, R"(form-data; name="context")");
}

TEST(FeedbackService, FiveLargestPicturesTravelWhole) {
    // This is about the bytes, not the time: loopback under Wine is slow for 26 MB.
    Rig rig(std::chrono::seconds(120));
    auto p = payload();
    p.images.emplace();
    for (int i = 0; i < 5; ++i) {
        std::string bytes = kPng;
        // Growing the sample keeps its PNG signature at the front and fills the rest with a letter
        // of its own, a to e, so swapped or cut pictures are noticed.
        bytes.resize(kMaxFeedbackImageBytes, static_cast<char>('a' + i));
        p.images->push_back(image("p" + std::to_string(i) + ".png", "image/png", bytes));
    }
    auto answer = rig.client->submit_feedback(p);
    ASSERT_TRUE(answer) << answer.error();
    const auto parts = parts_of(rig.service.requests().at(0));
    ASSERT_EQ(parts.size(), 8u);
    for (int i = 0; i < 5; ++i) {
        // Index 3 is the first image, after type, content and context.
        EXPECT_EQ(parts[3 + i].body.size(), kMaxFeedbackImageBytes);
        EXPECT_EQ(parts[3 + i].body.back(), static_cast<char>('a' + i));
    }
    // The Base64 of the five fits the feedback window's message limit with room to spare.
    EXPECT_LT(5 * ((kMaxFeedbackImageBytes + 2) / 3 * 4) + 1024 * 1024, kFeedbackMessageLimit);
}

TEST(FeedbackService, RefusalsBeforeAnythingIsSent) {
    Rig rig;
    struct Case {
        FeedbackPayload p;
        std::string error;
    };
    // A valid payload with the given pictures, so a refusal can come from the pictures alone.
    auto with_images = [](std::vector<FeedbackImage> images) {
        auto p = payload();
        p.images = std::move(images);
        return p;
    };
    // In the third case the first picture is good and the second is not: a late decoding error
    // must still stop the whole form, with nothing sent for the good one.
    const Case cases[] = {
        {payload("other", repeat("\xF0\x9F\x98\x80", 5001)), "Content must be between 1 and 5000 characters"},
        {with_images(std::vector<FeedbackImage>(6, image("a.png", "image/png", kPng))), "Maximum 5 images allowed"},
        {with_images({image("a.png", "image/png", kPng), {"b.png", "image/png", "QQ"}}),
         "Failed to decode image 'b.png': Invalid padding"},
        {with_images({image("big.png", "image/png", std::string(kMaxFeedbackImageBytes + 1, 'x'))}),
         "Image 'big.png' exceeds the maximum size of 5 MB"},
        {with_images({image("x.bmp", "image/bmp", kPng)}),
         "Image 'x.bmp' has unsupported type 'image/bmp'. Allowed: image/jpeg, image/png, image/webp, image/gif"},
    };
    for (const auto& c : cases) {
        auto answer = rig.client->submit_feedback(c.p);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
    // This has to come before the accepted submission below, which adds the first request.
    EXPECT_TRUE(rig.service.requests().empty());

    // 5000 characters outside the BMP (20000 bytes, 10000 UTF-16 units) go out unchanged.
    const auto long_content = repeat("\xF0\x9F\x98\x80", 4999) + "z";
    // 4999 four-byte characters and one z make exactly 5000 characters in 19997 bytes. The closing
    // z differs from the rest, so a lost tail would show.
    auto answer = rig.client->submit_feedback(payload("bug", long_content));
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(rig.service.requests().size(), 1u);
    EXPECT_EQ(parts_of(rig.service.requests()[0]).at(1).body, long_content);
}

TEST(FeedbackService, DisabledClientRefusesFirst) {
    FakeFeedbackService service;
    ClientDeps deps;
    deps.transport = infra::http::make_beast_client();
    deps.props = testing::fixed_props();
    TamoanalyticsClient client(Config::disabled(), "1.0.1", deps);
    // Type and content are both invalid, yet the answer is about the disabled client, so that
    // check comes before validation.
    auto answer = client.submit_feedback(payload("Nonsense", ""));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Tamoanalytics client is disabled");
    EXPECT_TRUE(service.requests().empty());
}

TEST(FeedbackService, AnswersThatFail) {
    struct Case {
        FeedbackReply reply;
        std::string error;
    };
    // The reason phrase follows from the status code, not from the reply, whose status line says
    // "Whatever"; 599 has no known phrase. A refusal quotes the body as text: without a charset
    // the stray byte FF becomes the replacement character, and under ISO-8859-1 the byte E9
    // becomes the two UTF-8 bytes of é. For 200 and 201 with a body that is no valid record the
    // message is the same general one, without the reader's detail.
    const Case cases[] = {
        {{404, "text/plain", "not found"}, "Feedback submission failed (404 Not Found): not found"},
        {{400, "", "bad \xFF input"}, "Feedback submission failed (400 Bad Request): bad \xEF\xBF\xBD input"},
        {{422, "text/plain; charset=ISO-8859-1", "caf\xE9"}, "Feedback submission failed (422 Unprocessable Entity): caf\xC3\xA9"},
        {{500, "application/json", R"({"error":"boom"})"},
         R"(Feedback submission failed (500 Internal Server Error): {"error":"boom"})"},
        {{503, "text/plain", ""}, "Feedback submission failed (503 Service Unavailable): "},
        {{599, "text/plain", "odd"}, "Feedback submission failed (599 <unknown status code>): odd"},
        {{200, "application/json", ""}, "Failed to parse feedback response: error decoding response body"},
        {{200, "application/json", R"({"id":"1","status":"x"})"},
         "Failed to parse feedback response: error decoding response body"},
        {{201, "application/json", R"({"id":1,"status":"x"} trailing)"},
         "Failed to parse feedback response: error decoding response body"},
    };
    Rig rig;
    for (const auto& c : cases) {
        // The reply is replaced before each submission, so one rig serves all cases and its
        // request count covers them together.
        rig.service.reply_with(c.reply);
        auto answer = rig.client->submit_feedback(payload());
        ASSERT_FALSE(answer) << c.error;
        EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_EQ(rig.service.requests().size(), std::size(cases));  // one request each, no retry
}

TEST(FeedbackService, StalledServiceMeetsTheTimeLimit) {
    // Long enough for the form to be sent and the header to come back on a loaded machine
    // (under Wine, where a busy machine's threads can wait a second and more to run): each case
    // must stall at the point it names, not earlier.
    const auto limit = std::chrono::milliseconds(3000);
    Rig rig(limit);
    // The service takes the request and sends nothing back, so the limit runs out while waiting
    // for the header and the submission itself is reported as failed.
    rig.service.reply_with({201, "application/json", "", FeedbackReply::Stall::BeforeHeader});
    const auto start = std::chrono::steady_clock::now();
    auto answer = rig.client->submit_feedback(payload());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Failed to submit feedback: operation timed out");
    // The lower bound shows that the client really waited. The upper one is 6 seconds, which a
    // second attempt of full length would reach.
    EXPECT_GE(took, limit);
    EXPECT_LT(took, limit + std::chrono::seconds(3));

    // Status and length arrive but the body does not, so the limit also covers reading the body.
    // The message changes from a failed submission to an answer that could not be parsed.
    rig.service.reply_with({201, "application/json", R"({"id":1,"status":"x"})", FeedbackReply::Stall::AfterHeader});
    answer = rig.client->submit_feedback(payload());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "Failed to parse feedback response: error reading a body from connection: operation timed out");

    // For a refusal the status is already known when the body stalls, so it is kept and the
    // missing text is replaced by "Unknown error".
    rig.service.reply_with({404, "text/plain", "not found", FeedbackReply::Stall::AfterHeader});
    answer = rig.client->submit_feedback(payload());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Feedback submission failed (404 Not Found): Unknown error");
    // One request for each of the three submissions: a timeout is not retried.
    EXPECT_EQ(rig.service.requests().size(), 3u);
}

TEST(FeedbackService, TheLimitIsTenSecondsUnlessChanged) {
    // Rig always sets a limit of its own, so the default is checked here on a fresh ClientDeps.
    EXPECT_EQ(ClientDeps{}.request_limit, std::chrono::milliseconds(10000));
    EXPECT_EQ(kRequestLimit, std::chrono::milliseconds(10000));
}

TEST(FeedbackService, UnreachableService) {
    Rig rig(std::chrono::milliseconds(10000), "http://127.0.0.1:" + std::to_string(testing::closed_port()));
    // Puts one event in the queue, so the last check can show that a failed feedback neither sends
    // nor drops queued events.
    ASSERT_TRUE(rig.client->track_event("queued", std::nullopt));
    auto answer = rig.client->submit_feedback(payload());
    ASSERT_FALSE(answer);
    // rfind with position 0 tests for a prefix. The rest of the text is left open, because it
    // comes from the failed connection.
    EXPECT_EQ(answer.error().rfind("Failed to submit feedback: error trying to connect: ", 0), 0u) << answer.error();
    EXPECT_EQ(rig.client->dispatcher()->size(), 1u);  // the event queue is left alone
}

// ---------------------------------------------------------------------------------------
// The plugin's commands

class FakeWindows final : public FeedbackWindows {
public:
    // Notes the label before any scripted failure, so failed attempts are counted too. A throw
    // takes precedence over an error; otherwise the result says whether a window with this label
    // was created earlier, and false lets the command create one.
    util::Expected<bool> focus(std::string_view label) override {
        focused.emplace_back(label);
        if (focus_throws) throw std::runtime_error("the window list is damaged");
        if (focus_error) return util::fail(*focus_error);
        for (const auto& w : open)
            if (w.label == label) return true;
        return false;
    }
    // A scripted error leaves the list unchanged, so open holds only windows whose creation
    // succeeded.
    util::Status create(const FeedbackWindowSpec& spec) override {
        if (create_error) return util::fail(*create_error);
        open.push_back(spec);
        return {};
    }
    // Always fails, so a command that came to depend on closing a window would show it in its
    // answer.
    util::Status close(std::string_view) override { return util::fail("the commands close no window"); }
    std::vector<std::string> focused;
    std::vector<FeedbackWindowSpec> open;
    std::optional<std::string> focus_error, create_error;
    bool focus_throws = false;
};

// Drives the plugin as a caller of its commands would, without the bridge, and counts the work it
// spawns.
struct Commands {
    // A null client is allowed and plays the part of an application that manages none.
    explicit Commands(std::shared_ptr<TamoanalyticsClient> client = nullptr)
        : windows(std::make_shared<FakeWindows>()),
          plugin(FeedbackCommands([client] { return client; }, windows, [this](std::function<void()> job, std::function<void()>) {
              // Runs the job on the spot and reports it as accepted; the second function is
              // ignored. The lambda holds this, so a Commands object must stay where it was built.
              ++spawned;
              job();
              return true;
          })) {}

    // Builds an invocation, passes it to the plugin and returns the one reply. The reply function
    // refers to local variables, which works because spawned jobs finish before invoke returns.
    util::Expected<json::Value> call(const std::string& command, const std::string& args) {
        ipc::Invocation invocation;
        invocation.command = "plugin:tamoanalytics|" + command;
        invocation.args = json::parse(args).value();
        std::optional<util::Expected<json::Value>> answer;
        int replies = 0;
        invocation.reply = [&](util::Expected<json::Value> a) {
            ++replies;
            answer.emplace(std::move(a));
        };
        handled = plugin.invoke(command, invocation);
        // A command that was taken must be answered exactly once, and one that was not taken must
        // not be answered at all.
        EXPECT_EQ(replies, handled ? 1 : 0) << command;
        // This text comes from the helper, not from the plugin, and marks a command that was left
        // to others.
        if (!answer) return util::fail("<no reply>");
        return std::move(*answer);
    }

    // The windows and the counter stand before the plugin because its construction uses the
    // windows and its jobs raise the counter.
    std::shared_ptr<FakeWindows> windows;
    int spawned = 0;
    FeedbackPlugin plugin;
    bool handled = false;
};

TEST(FeedbackCommandsTest, OpensOneWindowAndFocusesItLater) {
    Commands c;
    EXPECT_EQ(c.plugin.name(), "tamoanalytics");
    auto first = c.call("open_feedback_window", R"({"options":{"locale":"zh","theme":"dark"}})");
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->is_null());
    ASSERT_EQ(c.windows->open.size(), 1u);
    const auto& w = c.windows->open[0];
    EXPECT_EQ(w.label, "feedback-window");
    EXPECT_EQ(w.url, "tamoanalytics-feedback://localhost/?locale=zh&theme=dark");
    EXPECT_EQ(w.title, "发送反馈");
    EXPECT_EQ(w.width, 520);
    EXPECT_EQ(w.height, 640);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.maximizable);
    EXPECT_TRUE(w.centered);

    // The second call asks for English, but an open window is brought forward as it is and its
    // language is not changed.
    auto again = c.call("open_feedback_window", R"({"options":{"locale":"en"}})");
    ASSERT_TRUE(again);
    EXPECT_EQ(c.windows->open.size(), 1u);  // still the Chinese one, focused
    // Focusing is tried first on each call: the first attempt finds nothing and leads to the
    // creation, the second one succeeds.
    EXPECT_EQ(c.windows->focused.size(), 2u);
    EXPECT_EQ(c.spawned, 2);
}

TEST(FeedbackCommandsTest, DefaultsAndFailures) {
    for (const char* args : {R"({})", R"({"options":null})", R"({"options":{}})"}) {
        // A fresh object for each text: with a shared one the second call would focus the first
        // window and create none.
        Commands c;
        ASSERT_TRUE(c.call("open_feedback_window", args)) << args;
        ASSERT_EQ(c.windows->open.size(), 1u);
        EXPECT_EQ(c.windows->open[0].url, "tamoanalytics-feedback://localhost/?locale=en&theme=light");
        EXPECT_EQ(c.windows->open[0].title, "Send Feedback");
    }
    Commands bad;
    auto refused = bad.call("open_feedback_window", R"({"options":{"locale":"EN"}})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "invalid args `options` for command `open_feedback_window`: unknown variant `EN`, expected `en` or `zh`");
    EXPECT_TRUE(bad.windows->open.empty());
    EXPECT_TRUE(bad.windows->focused.empty());
    // Arguments are read before any work is spawned, so a refused call touches no window.
    EXPECT_EQ(bad.spawned, 0);

    Commands focus_fails;
    // An error from focusing is passed on unchanged, whereas one from creating, below, gets the
    // prefix "failed to build feedback window". A failed focus is not taken as a missing window,
    // so it does not lead to a creation.
    focus_fails.windows->focus_error = "the window is gone";
    auto f = focus_fails.call("open_feedback_window", "{}");
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "the window is gone");
    Commands create_fails;
    create_fails.windows->create_error = "a window labelled feedback-window exists";
    auto g = create_fails.call("open_feedback_window", "{}");
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), "failed to build feedback window: a window labelled feedback-window exists");

    // Work that throws answers with its text, once, as the bridge answers a command that throws.
    Commands throws;
    // Unlike a returned error, a thrown one is wrapped with the full command name, including the
    // plugin prefix.
    throws.windows->focus_throws = true;
    auto t = throws.call("open_feedback_window", "{}");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "command plugin:tamoanalytics|open_feedback_window failed: the window list is damaged");

    Commands other;
    // track_event is not among this plugin's commands: invoke returns false and stays silent, so
    // the helper's own text comes back.
    const auto not_its_own = other.call("track_event", R"({"name":"x"})");
    EXPECT_FALSE(other.handled);
    ASSERT_FALSE(not_its_own);
    EXPECT_EQ(not_its_own.error(), "<no reply>");
}

TEST(FeedbackCommandsTest, SubmitThroughTheCommand) {
    Rig rig;
    // The quotes in the status check that the answer is decoded and then encoded again without
    // loss.
    rig.service.reply_with({201, "application/json", R"({"id":9,"status":"new \"one\""})"});
    Commands c(rig.client);
    // The picture's Base64 is spliced into the JSON text; its alphabet needs no escaping there.
    auto answer = c.call("submit_feedback",
                         R"({"payload":{"type":"bug","content":"c","rating":2,"images":[{"name":"a.png","contentType":"image/png","data":")" +
                             util::base64_encode(kPng) + R"("}]}})");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::to_compact_text(*answer), R"({"id":9,"status":"new \"one\""})");
    // Type, content, rating, context and one image.
    EXPECT_EQ(parts_of(rig.service.requests().at(0)).size(), 5u);

    auto invalid = c.call("submit_feedback", R"({"payload":{"content":"c"}})");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "invalid args `payload` for command `submit_feedback`: missing field `type`");
    // These arguments are well formed, so the refusal comes from validation and lacks the "invalid
    // args" prefix of the case above.
    auto refused = c.call("submit_feedback", R"({"payload":{"type":"praise","content":"c"}})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid feedback type 'praise'. Allowed values: bug, suggestion, complaint, other");
    // Still the one accepted request: neither refusal reached the service.
    EXPECT_EQ(rig.service.requests().size(), 1u);

    // Without a client even a valid payload is refused, with an error that names the missing state
    // and does not crash on the null pointer.
    Commands no_client;
    auto missing = no_client.call("submit_feedback", R"({"payload":{"type":"bug","content":"c"}})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "state not managed for field `client` on command `submit_feedback`");
}

}  // namespace
}  // namespace dunmora::infra::analytics
