// Keys and signatures made by the minisign tool itself (an independent implementation), in a
// folder of the test's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/files.hpp"
#include "util/base64.hpp"

namespace dunmora::testing {

class Signer {
public:
    explicit Signer(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // Makes the key pair `name` (no password); returns the public key file's text.
    std::string make_key(const std::string& name) {
        run("-G -W -p " + quote(pub(name)) + " -s " + quote(sec(name)));
        return read_text(pub(name));
    }
    std::string public_key_base64(const std::string& name) const { return util::base64_encode(read_text(pub(name))); }

    // Signs `data` with the key `name`; returns the signature file's text.
    std::string sign(const std::string& name, const std::string& data, bool legacy = false,
                     const std::string& trusted_comment = "timestamp:1700000000\tfile:dunmora-setup.exe") {
        const auto file = dir_ / ("data-" + std::to_string(counter_++));
        write_text(file, data);
        const auto sig = file.string() + ".minisig";
        run(std::string("-S ") + (legacy ? "-l " : "") + "-s " + quote(sec(name)) + " -m " + quote(file) + " -x " +
            quote(sig) + " -t " + quote(trusted_comment));
        return read_text(sig);
    }

private:
    static std::string quote(const std::filesystem::path& p) { return quote(p.string()); }
    static std::string quote(const std::string& s) {
        std::string out = "'";
        for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    std::filesystem::path pub(const std::string& name) const { return dir_ / (name + ".pub"); }
    std::filesystem::path sec(const std::string& name) const { return dir_ / (name + ".key"); }
    void run(const std::string& args) const {
        const std::string command = std::string(DUNMORA_MINISIGN) + " " + args + " </dev/null >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("minisign failed: " + command);
    }

    std::filesystem::path dir_;
    int counter_ = 0;
};

}  // namespace dunmora::testing
