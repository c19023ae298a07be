// The JSON value tree every reader and writer works on. Objects keep each key once,
// sorted by the key's bytes; parsing text keeps the last of repeated keys.
#pragma once

#include <nlohmann/json.hpp>

namespace dunmora::json {

using Value = nlohmann::json;

}  // namespace dunmora::json
