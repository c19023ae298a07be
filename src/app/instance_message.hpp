// What a later start of the program hands to the running instance: its arguments and its
// working folder, as one frame on the single-instance channel.
//
// Frame: the body's length as 4 bytes (unsigned, little-endian), then the body, the JSON
// object {"args": [text, ...], "cwd": text}. A body longer than kInstanceMessageMaxBytes is
// refused on both ends, so that a reader never allocates more than that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.hpp"

namespace dunmora::app {

inline constexpr std::size_t kInstanceHeaderBytes = 4;
inline constexpr std::size_t kInstanceMessageMaxBytes = 64 * 1024;

struct InstanceMessage {
    std::vector<std::string> args;  // the whole argument list, the program path first
    std::string cwd;
    bool operator==(const InstanceMessage&) const = default;
};

// Header and body. Texts that are not valid UTF-8 are carried with their bad bytes replaced
// by U+FFFD. Fails when the body would be longer than the limit.
util::Expected<std::string> encode_instance_message(const InstanceMessage& message);

// The body length a header announces; fails for an empty body and for one above the limit.
util::Expected<std::size_t> decode_instance_header(std::string_view header);

// The names of the single-instance objects of one user in one logon session: the mutex in the
// session's own namespace and the pipe, both carrying the session id and the user's SID
// (its "S-1-..." text), so that no other user or session shares them.
struct InstanceNames {
    std::string mutex;
    std::string pipe;
};
InstanceNames instance_names(std::uint32_t session_id, std::string_view user_sid);

// The security descriptor (SDDL) of the pipe and the mutex: owned by the user, a protected
// DACL with one entry granting the user full access, nothing for anyone else.
std::string user_only_sddl(std::string_view user_sid);

// The message of one body (without its header); whatever the body holds, a refusal rather
// than an exception.
util::Expected<InstanceMessage> decode_instance_body(std::string_view body);

// A whole frame: header and exactly the body it announces.
util::Expected<InstanceMessage> decode_instance_frame(std::string_view frame);

}  // namespace dunmora::app
