// The front end's files built into the program, looked up by the path the page asks for.
#pragma once

#include <span>
#include <string_view>

namespace dunmora::bridge {

// One built-in file: its path ("/index.html", "/assets/app.js") and its bytes.
struct EmbeddedFile {
    std::string_view path;
    std::string_view bytes;
};

// The files of the front-end folder chosen when the program was configured (generated).
std::span<const EmbeddedFile> embedded_asset_files();

// The Content-Type a file is served with, from its name's extension (letters in any case);
// "application/octet-stream" for an unknown one.
std::string_view content_type_for(std::string_view path);

struct Asset {
    std::string_view path;
    std::string_view bytes;
    std::string_view content_type;
};

// The asset for a request target: the query is ignored, "/" means "/index.html"; nothing when
// no file has that path.
const Asset* find_asset(std::span<const EmbeddedFile> files, std::string_view target);
// The same in the program's own files.
const Asset* find_asset(std::string_view target);

}  // namespace dunmora::bridge
