#include <windows.h>
#include <bcrypt.h>

#include <limits>

#include <fmt/format.h>

#include "desktop/random.hpp"

namespace dunmora::desktop {

util::Expected<std::vector<std::uint8_t>> random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    if (count > std::numeric_limits<ULONG>::max()) return util::fail("random_bytes: request too large");
    // bcrypt.dll is loaded for the call and let go after it: the program asks for random bytes
    // a few times in its life (the launch secret, a page nonce, session ids), and under Wine the
    // library holds a whole TLS library in memory (some 3 MB) while it is loaded.
    HMODULE module = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return util::fail(fmt::format("bcrypt.dll could not be loaded (error {})", GetLastError()));
    using GenRandom = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);
    const auto gen_random = reinterpret_cast<GenRandom>(
        reinterpret_cast<void*>(GetProcAddress(module, "BCryptGenRandom")));
    const NTSTATUS status = gen_random ? gen_random(nullptr, bytes.data(), static_cast<ULONG>(count),
                                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG)
                                       : static_cast<NTSTATUS>(0xC0000139L);  // STATUS_ENTRYPOINT_NOT_FOUND
    FreeLibrary(module);
    if (status < 0) return util::fail(fmt::format("BCryptGenRandom failed (0x{:08x})", static_cast<unsigned long>(status)));
    return bytes;
}

}  // namespace dunmora::desktop
