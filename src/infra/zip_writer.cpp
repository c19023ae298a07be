/*
 * Writes a ZIP archive front to back through an output function that can only append. Each entry
 * is compressed in memory first, so its checksum and sizes are known when its local header goes
 * out and nothing has to be patched later. Calls run start_file, then write any number of times,
 * for each entry, and finish once at the end; starting an entry or finishing completes the one
 * still open. The running byte count gives the offsets that the central directory records, and
 * whatever would need ZIP64 is refused with an error.
 */
#include "infra/zip_writer.hpp"

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace dunmora::infra {
namespace {

// The limits are tested with >=, so this value itself is refused too: in a 32-bit ZIP field it
// marks that the real number is in a ZIP64 record.
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t kVersionNeeded = 20;                     // 2.0: Deflate
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;         // Unix attributes, 2.0
// The Unix file mode belongs in the upper 16 bits of the external attributes.
constexpr std::uint32_t kRegularFile0644 = (0100644u) << 16;
constexpr std::uint16_t kUtf8NameFlag = 1 << 11;

// ZIP numbers are little-endian whatever the machine: 0x0314 is written as the bytes 14 03.
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Readers may take an unflagged name for a legacy code page, so the flag is set as soon as one
// byte lies outside ASCII.
std::uint16_t name_flags(std::string_view name) {
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? 0 : kUtf8NameFlag;
}

z_stream* as_stream(void* p) { return static_cast<z_stream*>(p); }

util::Error zlib_error(const char* what, int code) {
    return util::fail(std::string(what) + ": " + zError(code));
}

}  // namespace

// Packs the time as 5 bits of hour, 6 of minute and 5 of half seconds: 13:45:31 gives 26624 + 1440
// + 15 = 28079, losing the odd second. The year has 7 bits counted from 1980, hence the last year
// 2107; later times are clamped to the last one that fits, and earlier ones give a default
// DosTime.
DosTime to_dos_time(const util::CivilTime& t) {
    if (t.year < 1980) return DosTime{};
    if (t.year > 2107) return DosTime{static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29),
                                      static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31)};
    return DosTime{static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (t.second / 2)),
                   static_cast<std::uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day)};
}

ZipWriter::ZipWriter(Output output, DosTime modified) : output_(std::move(output)), modified_(modified) {}

// Frees the compressor of an entry left open but writes nothing, so an archive without finish()
// has no central directory.
ZipWriter::~ZipWriter() {
    if (stream_) {
        deflateEnd(as_stream(stream_));
        delete as_stream(stream_);
    }
}

// The fields a local header and its central directory record share, from "version needed"
// to the extra field's length (none).
void ZipWriter::put_entry_fields(std::string& out, const Central& entry) const {
    put16(out, kVersionNeeded);
    put16(out, name_flags(entry.name));
    put16(out, 8);  // Deflate
    put16(out, modified_.time);
    put16(out, modified_.date);
    put32(out, entry.crc);
    // The casts drop no bits: write and end_entry refuse sizes that do not fit, and start_file
    // refuses longer names.
    put32(out, static_cast<std::uint32_t>(entry.compressed));
    put32(out, static_cast<std::uint32_t>(entry.size));
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, 0);  // extra field
}

util::Status ZipWriter::emit(std::string_view bytes) {
    DUNMORA_TRY_STATUS(output_(bytes));
    // Counted only after the output succeeded, because entry offsets are taken from this sum.
    written_ += bytes.size();
    return {};
}

util::Status ZipWriter::start_file(std::string name) {
    if (finished_) return util::fail("the archive is already finished");
    // The previous entry must be written out first, as `written_` is then the offset at which this
    // entry's header will begin.
    DUNMORA_TRY_STATUS(end_entry());
    if (name.size() > 0xFFFF) return util::fail("entry name is longer than 65535 bytes");
    if (entries_.size() >= 0xFFFF) return util::fail("more than 65535 entries need ZIP64, which is not enabled");
    if (written_ >= kMax32) return util::fail("the archive passed 4 GiB, which needs ZIP64, which is not enabled");
    auto* stream = new z_stream{};
    // Negative window bits select raw Deflate without the zlib header and trailer, which is the
    // form ZIP entries hold.
    const int rc = deflateInit2(stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        delete stream;
        return zlib_error("deflate init failed", rc);
    }
    stream_ = stream;
    entries_.push_back(Central{std::move(name), 0, 0, 0, written_});
    compressed_.clear();
    crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    size_ = 0;
    open_entry_ = true;
    return {};
}

util::Status ZipWriter::write(std::string_view data) {
    if (!open_entry_) return util::fail("no entry has been started");
    // Checked before anything is consumed, so a refused call leaves the entry as it was.
    if (size_ + data.size() >= kMax32)
        return util::fail("an entry of 4 GiB or more needs ZIP64 (large file), which is not enabled");
    z_stream* stream = as_stream(stream_);
    char buffer[65536];
    std::size_t done = 0;
    while (done < data.size()) {
        // zlib counts input in a uInt, so data goes in pieces of at most 1 GiB; 2.5 GiB takes
        // three rounds.
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(data.size() - done, 1u << 30));
        crc_ = static_cast<std::uint32_t>(crc32(crc_, reinterpret_cast<const Bytef*>(data.data() + done), chunk));
        stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + done));
        stream->avail_in = chunk;
        while (stream->avail_in > 0) {
            stream->next_out = reinterpret_cast<Bytef*>(buffer);
            stream->avail_out = sizeof buffer;
            const int rc = deflate(stream, Z_NO_FLUSH);
            // Z_BUF_ERROR only means that no progress was possible in this call, not that the
            // stream is broken. Output that zlib still holds back comes with later calls or in
            // end_entry.
            if (rc != Z_OK && rc != Z_BUF_ERROR) return zlib_error("deflate failed", rc);
            compressed_.append(buffer, sizeof buffer - stream->avail_out);
        }
        done += chunk;
    }
    size_ += data.size();
    return {};
}

// Does nothing without an open entry, so start_file and finish can call it unconditionally. Even
// an entry that received no data produces a short Deflate stream, with size 0 and checksum 0.
util::Status ZipWriter::end_entry() {
    if (!open_entry_) return {};
    open_entry_ = false;
    z_stream* stream = as_stream(stream_);
    char buffer[65536];
    stream->next_in = nullptr;
    stream->avail_in = 0;
    int rc = Z_OK;
    // Z_FINISH has to be repeated with a fresh buffer until Z_STREAM_END, since the remaining
    // output may exceed one buffer.
    do {
        stream->next_out = reinterpret_cast<Bytef*>(buffer);
        stream->avail_out = sizeof buffer;
        rc = deflate(stream, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
        compressed_.append(buffer, sizeof buffer - stream->avail_out);
    } while (rc != Z_STREAM_END);
    deflateEnd(stream);
    delete stream;
    // Cleared before the result is examined, so the destructor does not free the stream a second
    // time.
    stream_ = nullptr;
    if (rc != Z_STREAM_END) return zlib_error("deflate failed", rc);
    if (compressed_.size() >= kMax32)
        return util::fail("an entry of 4 GiB or more needs ZIP64 (large file), which is not enabled");

    Central& entry = entries_.back();
    entry.crc = crc_;
    entry.compressed = compressed_.size();
    entry.size = size_;
    // The local header is 30 bytes plus the name. For "panic.log" compressed to 100 bytes the
    // entry takes 30 + 9 + 100 = 139 bytes, which is where a next entry would start.
    std::string header;
    put32(header, 0x04034b50);
    put_entry_fields(header, entry);
    header += entry.name;
    DUNMORA_TRY_STATUS(emit(header));
    DUNMORA_TRY_STATUS(emit(compressed_));
    compressed_.clear();
    compressed_.shrink_to_fit();
    return {};
}

util::Status ZipWriter::finish() {
    if (finished_) return util::fail("the archive is already finished");
    DUNMORA_TRY_STATUS(end_entry());
    finished_ = true;
    // Read after the last entry has gone out, so it points just past the entries, where the
    // directory begins.
    const std::uint64_t directory_offset = written_;
    if (directory_offset >= kMax32) return util::fail("the archive passed 4 GiB, which needs ZIP64, which is not enabled");
    // The directory is built in memory because the end record needs its length.
    std::string directory;
    for (const auto& entry : entries_) {
        put32(directory, 0x02014b50);
        put16(directory, kVersionMadeBy);
        put_entry_fields(directory, entry);
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, kRegularFile0644);
        put32(directory, static_cast<std::uint32_t>(entry.offset));
        directory += entry.name;
    }
    if (directory.size() >= kMax32) return util::fail("the central directory needs ZIP64, which is not enabled");
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    // The count appears twice, for this disk and for the whole archive, which are the same in a
    // single-file archive. Without entries the result is just this 22-byte record.
    put16(end, static_cast<std::uint16_t>(entries_.size()));
    put16(end, static_cast<std::uint16_t>(entries_.size()));
    put32(end, static_cast<std::uint32_t>(directory.size()));
    put32(end, static_cast<std::uint32_t>(directory_offset));
    put16(end, 0);  // no archive comment
    DUNMORA_TRY_STATUS(emit(directory));
    return emit(end);
}

}  // namespace dunmora::infra
