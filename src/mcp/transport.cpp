/*
 * Turns one HTTP request into one TransportReply. route() matches the path, handle_mcp() checks
 * Host and Origin, then the method, then the protocol version, and hands over to the POST, GET or
 * DELETE handler. A POSTed "initialize" creates a session and returns its id; the other messages,
 * GET and DELETE must name a session in the header, which find_session() looks up. GET passes that
 * session back in the reply for its event stream.
 */
#include "mcp/transport.hpp"

#include <optional>

#include "json/parse.hpp"
#include "mcp/access.hpp"
#include "mcp/protocol.hpp"

namespace dunmora::mcp {
namespace {

using json::Value;

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The view points into the request's own storage and must not outlive it. None means the header is
// absent; a header sent without a value gives an empty view.
std::optional<std::string_view> header(const HttpRequest& request, std::string_view name) {
    const auto it = request.find(boost::beast::string_view(name.data(), name.size()));
    if (it == request.end()) return std::nullopt;
    const auto v = it->value();
    return std::string_view(v.data(), v.size());
}

TransportReply plain(http::status status, std::string body) {
    TransportReply r;
    r.status = status;
    r.content_type = "text/plain; charset=utf-8";
    r.body = std::move(body);
    return r;
}

TransportReply json_reply(http::status status, const Value& message) {
    TransportReply r;
    r.status = status;
    r.content_type = "application/json";
    r.body = json::to_compact_text(message);
    return r;
}

TransportReply rpc_error(http::status status, const Value& id, int code, std::string message) {
    return json_reply(status, error_response(id, code, std::move(message)));
}

bool is_json_content(std::optional<std::string_view> content_type) {
    if (!content_type) return false;
    // Without a ';' find() gives npos and the whole value is taken. "application/json;
    // charset=utf-8" is cut to "application/json".
    auto media = content_type->substr(0, content_type->find(';'));
    return lower(trim(media)) == "application/json";
}

// The session a request names: the session, or the reply that refuses the request.
std::shared_ptr<Session> find_session(TransportContext& ctx, const HttpRequest& request, TransportReply& refusal) {
    const auto id = header(request, kSessionHeader);
    // An empty id counts as missing and gets 400, while an id the store does not have gets 404.
    // `refusal` is filled exactly when null is returned.
    if (!id || id->empty()) {
        refusal = plain(http::status::bad_request, "Bad Request: Mcp-Session-Id header is required");
        return nullptr;
    }
    auto session = ctx.sessions->find(std::string(*id));
    if (!session) refusal = plain(http::status::not_found, "Not Found: Session not found");
    return session;
}

TransportReply post(TransportContext& ctx, const HttpRequest& request) {
    const auto accept = header(request, "Accept").value_or("");
    if (!accepts(accept, "application/json") || !accepts(accept, "text/event-stream"))
        return plain(http::status::not_acceptable,
                     "Not Acceptable: Client must accept both application/json and text/event-stream");
    if (!is_json_content(header(request, "Content-Type")))
        return plain(http::status::unsupported_media_type,
                     "Unsupported Media Type: Content-Type must be application/json");

    auto parsed = json::parse(request.body());
    // The text could not be parsed, so there is no request id to echo and the error carries null.
    if (!parsed) return rpc_error(http::status::bad_request, nullptr, kParseError, "Parse error: " + parsed.error());
    const Value& message = *parsed;
    if (message.is_array())
        return rpc_error(http::status::bad_request, nullptr, kInvalidRequest, "Invalid Request: batches are not supported");
    const auto kind = classify(message);
    if (kind == MessageKind::Invalid)
        return rpc_error(http::status::bad_request, message_id(message), kInvalidRequest, "Invalid Request");

    // Handled before the session lookup, because the client has no id until this reply. A session
    // header sent along is not read.
    if (kind == MessageKind::Request && message.at("method") == "initialize") {
        std::string version;
        const auto params = message.find("params");
        Value result = initialize_result(params == message.end() ? Value() : *params, version);
        auto session = ctx.sessions->create(ctx.make_service(), version);
        if (!session) return plain(http::status::internal_server_error, "Internal Server Error: " + session.error());
        auto reply = json_reply(http::status::ok, Value{{"id", message.at("id")}, {"jsonrpc", "2.0"}, {"result", result}});
        // The client must send this id back with its later requests.
        reply.session_id = (*session)->id();
        return reply;
    }

    TransportReply refusal;
    auto session = find_session(ctx, request, refusal);
    if (!session) return refusal;
    // Messages that expect no answer still need a known session; they then get 202 with an empty
    // body and no Content-Type.
    if (kind != MessageKind::Request) {
        TransportReply accepted;
        accepted.status = http::status::accepted;
        return accepted;
    }
    // The HTTP status is 200 whatever message handle_request returns.
    return json_reply(http::status::ok, handle_request(session->server(), message));
}

TransportReply get(TransportContext& ctx, const HttpRequest& request) {
    if (!accepts(header(request, "Accept").value_or(""), "text/event-stream"))
        return plain(http::status::not_acceptable, "Not Acceptable: Client must accept text/event-stream");
    TransportReply refusal;
    auto session = find_session(ctx, request, refusal);
    if (!session) return refusal;
    TransportReply reply;
    reply.content_type = "text/event-stream";
    // The reply shares ownership, so the session object stays alive while the stream is held, even
    // if it leaves the store.
    reply.stream = std::move(session);
    return reply;
}

TransportReply del(TransportContext& ctx, const HttpRequest& request) {
    TransportReply refusal;
    auto session = find_session(ctx, request, refusal);
    if (!session) return refusal;
    // The local pointer keeps the session alive during the removal. The default reply is 200 with
    // an empty body.
    ctx.sessions->remove(session->id());
    return TransportReply{};
}

}  // namespace

// Items are lowercased before comparison but `media_type` is not, so callers must pass it in
// lowercase.
bool accepts(std::string_view accept, std::string_view media_type) {
    const auto slash = media_type.find('/');
    const std::string wildcard = std::string(media_type.substr(0, slash)) + "/*";
    while (!accept.empty()) {
        const auto comma = accept.find(',');
        auto item = accept.substr(0, comma);
        // The last item needs its own case: npos + 1 wraps to 0, which would yield the same text
        // again and never end the loop.
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        const auto type = lower(trim(item.substr(0, item.find(';'))));
        if (type == media_type || type == wildcard || type == "*/*") return true;
    }
    return false;
}

TransportReply handle_mcp(TransportContext& ctx, const HttpRequest& request) {
    // Comes before everything else, so a refused request neither creates nor touches a session.
    if (!host_allowed(header(request, "Host"), ctx.port) || !origin_allowed(header(request, "Origin")))
        return plain(http::status::forbidden, "Forbidden: only loopback clients may use this endpoint");

    const auto method = request.method();
    if (method != http::verb::post && method != http::verb::get && method != http::verb::delete_) {
        auto reply = plain(http::status::method_not_allowed, "Method Not Allowed");
        reply.allow = "GET, POST, DELETE";
        return reply;
    }
    // An absent version header is let through; only one that is present and unsupported is
    // refused. This holds for "initialize" too.
    if (const auto version = header(request, kProtocolHeader); version && !supported_protocol_version(*version))
        return plain(http::status::bad_request, "Bad Request: Unsupported protocol version: " + std::string(*version));

    if (method == http::verb::post) return post(ctx, request);
    if (method == http::verb::get) return get(ctx, request);
    return del(ctx, request);
}

TransportReply route(TransportContext& ctx, const HttpRequest& request) {
    const auto target = request.target();
    // min() covers a target without a query, where find() gives npos. "/mcp?x=1" has 8 characters
    // and its '?' at 4, leaving "/mcp"; "/mcp/" does not match and gets 404.
    const std::string_view path(target.data(), std::min(target.size(), target.find('?')));
    if (path == kMcpPath) return handle_mcp(ctx, request);
    TransportReply not_found;
    not_found.status = http::status::not_found;
    return not_found;
}

}  // namespace dunmora::mcp
