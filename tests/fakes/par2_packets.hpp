// PAR2 packets made by hand for the tests and the fuzz seeds: well-formed ones, and the damaged
// ones real files never hold (a wrong MD5, a length that runs past the file, a huge one).
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/par2_reader.hpp"

namespace quorvel::testkit {

inline void putLe64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

inline std::string md5String(const std::string& bytes) {
    const Md5Digest d = md5Of(bytes.data(), bytes.size());
    return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// A 16-byte ID from a short text, padded with zeros.
inline std::string id16(const std::string& text) {
    std::string out = text.substr(0, 16);
    out.resize(16, '\0');
    return out;
}

// A whole packet: header with its MD5 and `body`, zero-padded to a multiple of 4.
inline std::string par2Packet(const std::string& setId, const std::string& type16,
                              std::string body) {
    while (body.size() % 4 != 0)
        body.push_back('\0');
    const std::string signed_ = id16(setId) + type16 + body;
    std::string out(kPar2Magic, kPar2MagicSize);
    putLe64(out, 32 + signed_.size());
    out += md5String(signed_);
    out += signed_;
    return out;
}

inline const std::string kFileDescType("PAR 2.0\0FileDesc", 16);
inline const std::string kUnicodeNameType("PAR 2.0\0UniFileN", 16);
inline const std::string kMainType("PAR 2.0\0Main\0\0\0\0", 16);

// The File Description packet of a file holding `content`, recorded under `name`.
inline std::string fileDescPacket(const std::string& setId, const std::string& fileId,
                                  const std::string& name, const std::string& content) {
    std::string body =
        id16(fileId) + md5String(content) + md5String(content.substr(0, Par2Names::kFirstBlock));
    putLe64(body, content.size());
    body += name;
    return par2Packet(setId, kFileDescType, body);
}

// The Unicode File Name packet giving `utf16le` (bytes) as the name of `fileId`.
inline std::string unicodeNamePacket(const std::string& setId, const std::string& fileId,
                                     const std::string& utf16le) {
    return par2Packet(setId, kUnicodeNameType, id16(fileId) + utf16le);
}

}  // namespace quorvel::testkit
