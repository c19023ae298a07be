// A ZIP archive writer: Deflate entries (level 6) written to an output in one pass, then the
// central directory. No encryption, no ZIP64: an entry or archive of 4 GiB or more fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.hpp"
#include "util/local_time.hpp"

namespace dunmora::infra {

// A calendar time in the ZIP format's DOS fields (two-second resolution, 1980 to 2107).
struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = (1 << 5) | 1;  // 1980-01-01
};
DosTime to_dos_time(const util::CivilTime& t);

class ZipWriter {
public:
    using Output = std::function<util::Status(std::string_view bytes)>;

    // Every entry carries `modified` and the attributes of a regular file with mode 0644.
    ZipWriter(Output output, DosTime modified);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Ends the entry before (its data goes out now) and begins a new one.
    util::Status start_file(std::string name);
    // Appends to the current entry's data.
    util::Status write(std::string_view data);
    // Ends the last entry and writes the central directory; the writer is done afterwards.
    util::Status finish();

private:
    struct Central {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };
    util::Status end_entry();
    util::Status emit(std::string_view bytes);
    void put_entry_fields(std::string& out, const Central& entry) const;

    Output output_;
    DosTime modified_;
    std::uint64_t written_ = 0;
    std::vector<Central> entries_;
    bool open_entry_ = false;
    bool finished_ = false;
    void* stream_ = nullptr;  // the current entry's z_stream
    std::string compressed_;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace dunmora::infra
