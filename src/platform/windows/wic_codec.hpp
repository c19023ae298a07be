// PNG encoding and decoding with the Windows Imaging Component, and COM for the calling
// thread.
#pragma once

#include "platform/image.hpp"

namespace dunmora::platform::windows {

// COM initialised (single-threaded apartment) for the life of the object on this thread;
// a thread already in another apartment keeps it.
class ComApartment {
public:
    ComApartment() noexcept;
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialised_ = false;
};

// Encodes 8-bit RGBA PNG files and decodes PNG files to straight RGBA. Each call initialises
// COM for itself.
class WicCodec final : public ImageCodec {
public:
    std::optional<std::string> encode_png(const RgbaImage& image) const override;
    std::optional<RgbaImage> decode_png(std::string_view png) const override;
};

// Decodes the plain PNG files itself (decode_plain_png) and leaves every other one, and all
// encoding, to WicCodec. The program's own icons are plain: its start-up then loads no
// imaging library (under Wine one that stays in memory for good, some 1 MB).
class PlainFirstCodec final : public ImageCodec {
public:
    std::optional<std::string> encode_png(const RgbaImage& image) const override { return wic_.encode_png(image); }
    std::optional<RgbaImage> decode_png(std::string_view png) const override;

private:
    WicCodec wic_;
};

}  // namespace dunmora::platform::windows
