/*
 * Turns icons into RGBA pixels or PNG data, from two sources: the icon file embedded in the
 * program and the icons the shell gives for running processes. For a process the path goes from
 * its id to the image path, the shell's icon handle, the two bitmaps behind it and at last one
 * RGBA buffer. Lookups by name and remembered icons share one IconMemory, whether they come
 * through the free functions or through the AppIconProvider object.
 */
#include "platform/windows/icon.hpp"

#include <windows.h>
#include <shellapi.h>

#include <span>

#include "platform/embedded_icon.hpp"
#include "platform/foreground.hpp"
#include "platform/ico.hpp"
#include "platform/icon_pixels.hpp"
#include "platform/windows/desktop.hpp"
#include "platform/windows/wic_codec.hpp"

namespace dunmora::platform::windows {
namespace {

bool usable(HGDIOBJ object) {
    return object != nullptr && reinterpret_cast<std::uintptr_t>(object) != ~std::uintptr_t{0};
}

// The bitmap's pixels as 32-bit B, G, R, A rows, top row first.
std::optional<std::vector<std::uint8_t>> bitmap_bgra(HBITMAP bitmap, LONG width, LONG height) {
    // Four bytes a pixel, so a row needs no padding: 32 by 32 gives 4096 bytes.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return std::nullopt;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    // GetDIBits returns the number of rows it copied; fewer than asked for counts as a failure.
    if (lines != height) return std::nullopt;
    return pixels;
}

// GetIconInfo hands out copies of both bitmaps, which the caller must delete. A failed read on the
// way therefore leaves `image` empty and goes on to the two DeleteObject calls instead of
// returning.
std::optional<RgbaImage> icon_pixels(HICON icon) {
    ICONINFO parts{};
    if (!GetIconInfo(icon, &parts)) return std::nullopt;
    std::optional<RgbaImage> image;
    BITMAP colour{};
    // The bound of 1024 a side keeps each pixel buffer to 4 MiB at most.
    if (usable(parts.hbmColor) && GetObjectW(parts.hbmColor, sizeof(colour), &colour) && colour.bmWidth > 0 &&
        colour.bmHeight > 0 && colour.bmWidth <= 1024 && colour.bmHeight <= 1024) {
        auto bgra = bitmap_bgra(parts.hbmColor, colour.bmWidth, colour.bmHeight);
        std::optional<std::vector<std::uint8_t>> mask;
        // Read at the colour bitmap's size, so that both buffers match pixel for pixel.
        if (usable(parts.hbmMask)) mask = bitmap_bgra(parts.hbmMask, colour.bmWidth, colour.bmHeight);
        if (bgra) {
            std::optional<std::span<const std::uint8_t>> mask_view;
            if (mask) mask_view = std::span<const std::uint8_t>(*mask);
            image = RgbaImage{static_cast<std::uint32_t>(colour.bmWidth), static_cast<std::uint32_t>(colour.bmHeight),
                              icon_bgra_to_rgba(*bgra, static_cast<std::size_t>(colour.bmWidth), mask_view)};
        }
    }
    if (usable(parts.hbmMask)) DeleteObject(parts.hbmMask);
    if (usable(parts.hbmColor)) DeleteObject(parts.hbmColor);
    return image;
}

// The icons of running processes through the window list and the shell.
class SystemIconSource final : public IconSource {
public:
    std::unordered_map<std::string, ProcessId> window_owners() override {
        SystemDesktop desktop;
        return platform::window_owners(desktop);
    }
    std::optional<std::string> icon_png(ProcessId pid) override {
        auto pixels = process_icon_pixels(pid);
        if (!pixels) return std::nullopt;
        return WicCodec{}.encode_png(*pixels);
    }
};

IconMemory& icon_memory() {
    static IconMemory memory;
    return memory;
}

class SystemAppIcons final : public AppIconProvider {
public:
    IconMap extract_app_icons(const std::vector<std::string>& names) override {
        // Qualified with the namespace: the bare name would find this member first, and it would
        // call itself without end.
        return windows::extract_app_icons(names);
    }
    void remember_icon(const std::string& name, std::string png) override {
        windows::remember_icon(name, std::move(png));
    }
};

std::optional<RgbaImage> load_icon_at(int metric) {
    int size = GetSystemMetrics(metric);
    if (size <= 0) size = 16;
    auto png = decode_embedded_icon(static_cast<std::uint32_t>(size));
    if (!png) return std::nullopt;
    return PlainFirstCodec{}.decode_png(*png);
}

}  // namespace

std::optional<std::string> decode_embedded_icon(std::uint32_t size) {
    return icon_entry_png(embedded_icon_file(), size, PlainFirstCodec{});
}

std::optional<RgbaImage> load_app_icon() { return load_icon_at(SM_CXICON); }
std::optional<RgbaImage> load_app_icon_small() { return load_icon_at(SM_CXSMICON); }

std::optional<RgbaImage> icon_image(void* icon) { return icon_pixels(static_cast<HICON>(icon)); }

std::optional<RgbaImage> process_icon_pixels(ProcessId pid) {
    auto path = process_image_path_wide(pid);
    if (!path) return std::nullopt;
    // SHGetFileInfoW expects COM to be initialised on the calling thread.
    ComApartment com;
    SHFILEINFOW info{};
    if (!SHGetFileInfoW(path->c_str(), 0, &info, sizeof(info), SHGFI_ICON)) return std::nullopt;
    if (!usable(info.hIcon)) return std::nullopt;
    auto pixels = icon_pixels(info.hIcon);
    // An icon obtained with SHGFI_ICON is the caller's to destroy; its pixels have been copied out
    // by now.
    DestroyIcon(info.hIcon);
    return pixels;
}

IconMap extract_app_icons(const std::vector<std::string>& names) {
    ComApartment com;
    SystemIconSource source;
    return icon_memory().extract(names, source);
}

void remember_icon(const std::string& name, std::string png) { icon_memory().remember(name, std::move(png)); }

AppIconProvider& system_app_icons() {
    static SystemAppIcons icons;
    return icons;
}

}  // namespace dunmora::platform::windows
