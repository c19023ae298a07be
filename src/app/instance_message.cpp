/*
 * Builds and reads the framed JSON message that carries a start's arguments and working folder,
 * and derives the names and access rule of the objects around that channel. A reader with a stream
 * can decode the header first, learn how many bytes to fetch, and then decode the body; one
 * holding the whole frame uses the frame decoder, which runs the same two steps. Failures of the
 * format come back as error values.
 */
#include "app/instance_message.hpp"

#include <fmt/format.h>

#include <exception>
#include <string>

#include "json/parse.hpp"
#include "json/value.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace dunmora::app {

namespace {

std::string clean_text(const std::string& text) { return util::is_valid_utf8(text) ? text : util::utf8_lossy(text); }

}  // namespace

util::Expected<std::string> encode_instance_message(const InstanceMessage& message) {
    json::Value args = json::Value::array();
    for (const auto& a : message.args) args.push_back(clean_text(a));
    json::Value body = json::Value::object();
    body["args"] = std::move(args);
    body["cwd"] = clean_text(message.cwd);
    const std::string text = json::to_compact_text(body);
    // Measures the serialized text, not the raw arguments, so JSON escapes count: each backslash
    // of a path takes two bytes. Passing this check also means the length fits the 32-bit header.
    if (text.size() > kInstanceMessageMaxBytes)
        return util::fail(fmt::format("instance message too long: {} bytes (at most {})", text.size(),
                                      kInstanceMessageMaxBytes));
    std::string frame;
    frame.reserve(kInstanceHeaderBytes + text.size());
    const auto n = static_cast<std::uint32_t>(text.size());
    // Lowest byte first: a length of 300 (0x12C) is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    frame += text;
    return frame;
}

util::Expected<std::size_t> decode_instance_header(std::string_view header) {
    if (header.size() != kInstanceHeaderBytes)
        return util::fail(fmt::format("instance message header of {} bytes", header.size()));
    std::uint32_t n = 0;
    // Going through unsigned char matters where char is signed: a byte such as 0xC8 would
    // otherwise be sign-extended and set all the higher bits of the length.
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
    if (n == 0) return util::fail("empty instance message");
    if (n > kInstanceMessageMaxBytes)
        return util::fail(fmt::format("instance message too long: {} bytes (at most {})", n, kInstanceMessageMaxBytes));
    return static_cast<std::size_t>(n);
}

namespace {

// May throw from the JSON calls, so it is called only inside the try block below. Other keys are
// ignored and an empty "args" list is accepted, but one argument that is not a text refuses the
// whole message.
util::Expected<InstanceMessage> read_instance_body(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed) return util::fail("instance message is not JSON: " + parsed.error());
    const json::Value& v = *parsed;
    if (!v.is_object()) return util::fail("instance message is not an object");
    const auto args = v.find("args");
    const auto cwd = v.find("cwd");
    if (args == v.end() || !args->is_array()) return util::fail("instance message without \"args\" list");
    if (cwd == v.end() || !cwd->is_string()) return util::fail("instance message without \"cwd\" text");
    InstanceMessage out;
    for (const auto& a : *args) {
        if (!a.is_string()) return util::fail("instance message argument is not a text");
        out.args.push_back(a.get<std::string>());
    }
    out.cwd = cwd->get<std::string>();
    return out;
}

}  // namespace

util::Expected<InstanceMessage> decode_instance_body(std::string_view body) {
    // Repeated here because a body can be passed in without its header having been checked; it
    // comes before the parser sees the text.
    if (body.size() > kInstanceMessageMaxBytes) return util::fail("instance message too long");
    // What another process sent is refused whatever it holds: nothing of it leaves as an
    // exception.
    try {
        return read_instance_body(body);
    } catch (const std::exception& e) {
        return util::fail(std::string("instance message cannot be read: ") + e.what());
    } catch (...) {
        return util::fail("instance message cannot be read");
    }
}

InstanceNames instance_names(std::uint32_t session_id, std::string_view user_sid) {
    return {fmt::format("Local\\dunmora-instance-{}-{}", session_id, user_sid),
            fmt::format("\\\\.\\pipe\\dunmora-instance-{}-{}", session_id, user_sid)};
}

// The SID goes in twice, as owner and as the one granted access; "P" keeps inherited entries out
// of the list.
std::string user_only_sddl(std::string_view user_sid) { return fmt::format("O:{}D:P(A;;GA;;;{})", user_sid, user_sid); }

util::Expected<InstanceMessage> decode_instance_frame(std::string_view frame) {
    if (frame.size() < kInstanceHeaderBytes) return util::fail("instance message shorter than its header");
    auto n = decode_instance_header(frame.substr(0, kInstanceHeaderBytes));
    if (!n) return n.take_error();
    // The size check above keeps this subtraction from wrapping. Extra bytes are refused like
    // missing ones: a 14-byte frame holds 10 body bytes, so a header saying 9 or 12 fails.
    if (frame.size() - kInstanceHeaderBytes != *n)
        return util::fail(fmt::format("instance message of {} bytes announced as {}", frame.size() - kInstanceHeaderBytes, *n));
    return decode_instance_body(frame.substr(kInstanceHeaderBytes));
}

}  // namespace dunmora::app
