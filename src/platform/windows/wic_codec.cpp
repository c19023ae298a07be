/*
 * Turns RGBA pixels into PNG bytes and back through the Windows Imaging Component, which is handed
 * BGRA, so both directions swap red and blue. A call checks its input, enters a COM apartment,
 * makes its own factory and then the chain of objects it needs; a step that fails ends it with
 * nullopt. Locals are destroyed in reverse order, so ComApartment must be declared before the Com
 * holders: their Release calls have to come before CoUninitialize. PlainFirstCodec puts a decoder
 * of plain files in front of this path.
 */
#include "platform/windows/wic_codec.hpp"

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <cstring>
#include <limits>
#include <vector>

#include "platform/png.hpp"

namespace dunmora::platform::windows {
namespace {

// Longest side accepted, for encoding and decoding alike. A full image then takes 16384 * 16384 *
// 4 = 1073741824 bytes, which still fits the 32-bit sizes WIC works with.
constexpr std::uint32_t kMaxSide = 16384;

// Owns one COM reference.
template <class T>
class Com {
public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    // Releases the reference held so far before lending the address: a COM call overwrites the
    // pointer there, and the old reference would leak.
    T** out() {
        reset();
        return &p_;
    }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

bool make_factory(Com<IWICImagingFactory>& factory) {
    return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out())));
}

bool size_ok(std::uint32_t w, std::uint32_t h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide; }

// Swaps the first and third byte of each pixel: RGBA 10, 20, 30, 255 becomes BGRA 30, 20, 10, 255,
// and a second run restores it.
void swap_red_blue(std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
}

}  // namespace

ComApartment::ComApartment() noexcept {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    initialised_ = SUCCEEDED(hr);  // S_OK or S_FALSE; RPC_E_CHANGED_MODE keeps the thread's apartment
}

ComApartment::~ComApartment() {
    // S_FALSE counts as a success and needs its own CoUninitialize. After a refusal there is
    // nothing to balance, and the call would undo an initialisation made elsewhere.
    if (initialised_) CoUninitialize();
}

std::optional<std::string> WicCodec::encode_png(const RgbaImage& image) const {
    if (!size_ok(image.width, image.height)) return std::nullopt;
    const std::size_t stride = std::size_t{image.width} * 4;
    // WritePixels is told the row count and stride, so the buffer must match them exactly: 2 x 3
    // pixels need a stride of 8 and 24 bytes.
    if (image.pixels.size() != stride * image.height) return std::nullopt;
    ComApartment com;
    Com<IWICImagingFactory> factory;
    if (!make_factory(factory)) return std::nullopt;

    Com<IStream> stream;
    // TRUE ties the memory block to the stream: the last Release frees it.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.out()))) return std::nullopt;
    Com<IWICBitmapEncoder> encoder;
    if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out()))) return std::nullopt;
    if (FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache))) return std::nullopt;
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    if (FAILED(encoder->CreateNewFrame(frame.out(), options.out()))) return std::nullopt;
    if (FAILED(frame->Initialize(options.get()))) return std::nullopt;
    if (FAILED(frame->SetSize(image.width, image.height))) return std::nullopt;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    // SetPixelFormat writes back the format the encoder will really use, so success alone does not
    // prove that BGRA was taken; with another format the bytes would be misread.
    if (FAILED(frame->SetPixelFormat(&format)) || !IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA))
        return std::nullopt;
    std::vector<std::uint8_t> bgra = image.pixels;
    swap_red_blue(bgra);
    if (bgra.size() > std::numeric_limits<UINT>::max()) return std::nullopt;
    if (FAILED(frame->WritePixels(image.height, static_cast<UINT>(stride), static_cast<UINT>(bgra.size()),
                                  bgra.data())))
        return std::nullopt;
    // The frame is committed before the encoder; the PNG in the stream is complete only after
    // both.
    if (FAILED(frame->Commit()) || FAILED(encoder->Commit())) return std::nullopt;

    STATSTG stat{};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return std::nullopt;
    if (stat.cbSize.QuadPart > std::numeric_limits<ULONG>::max()) return std::nullopt;
    std::string out(static_cast<std::size_t>(stat.cbSize.QuadPart), '\0');
    // Encoding moved the stream's position, so it goes back to the start before the read.
    LARGE_INTEGER start{};
    if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return std::nullopt;
    ULONG read = 0;
    if (FAILED(stream->Read(out.data(), static_cast<ULONG>(out.size()), &read)) || read != out.size())
        return std::nullopt;
    return out;
}

std::optional<RgbaImage> WicCodec::decode_png(std::string_view png) const {
    if (png.empty() || png.size() > std::numeric_limits<DWORD>::max()) return std::nullopt;
    ComApartment com;
    Com<IWICImagingFactory> factory;
    if (!make_factory(factory)) return std::nullopt;

    // The stream reads this buffer in place, without a copy. Declared before the stream and the
    // decoder, it outlives both.
    std::vector<BYTE> bytes(png.begin(), png.end());
    Com<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.out()))) return std::nullopt;
    if (FAILED(stream->InitializeFromMemory(bytes.data(), static_cast<DWORD>(bytes.size())))) return std::nullopt;
    Com<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, decoder.out())))
        return std::nullopt;
    // WIC chooses a decoder by content, so a JPEG, for example, would get this far; the container
    // check turns it away.
    GUID container{};
    if (FAILED(decoder->GetContainerFormat(&container)) || !IsEqualGUID(container, GUID_ContainerFormatPng))
        return std::nullopt;
    Com<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.out()))) return std::nullopt;
    UINT w = 0, h = 0;
    // The size comes from the file, so it is checked before the pixel buffer is allocated from it.
    if (FAILED(frame->GetSize(&w, &h)) || !size_ok(w, h)) return std::nullopt;
    Com<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.out()))) return std::nullopt;
    if (FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                     0.0, WICBitmapPaletteTypeCustom)))
        return std::nullopt;
    RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    if (FAILED(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(image.pixels.size()), image.pixels.data())))
        return std::nullopt;
    swap_red_blue(image.pixels);
    return image;
}

std::optional<RgbaImage> PlainFirstCodec::decode_png(std::string_view png) const {
    // When this succeeds, neither COM nor WIC is touched.
    if (auto plain = decode_plain_png(png)) return plain;
    return wic_.decode_png(png);
}

}  // namespace dunmora::platform::windows
