// CRC-32C (Castagnoli: polynomial 0x1EDC6F41, reflected, initial and final value all ones), the
// checksum of iSCSI, ext4's metadata and Btrfs. crc32c("123456789") is 0xE3069283.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel {

// The checksum of `bytes`; passing the checksum of what came before as `previous` carries it
// on over data given in pieces.
std::uint32_t crc32c(std::string_view bytes, std::uint32_t previous = 0);

// The same by the portable table-driven form alone (crc32c uses the processor's instruction
// where it has one); the tests compare the two.
std::uint32_t crc32cByTables(std::string_view bytes, std::uint32_t previous = 0);

}  // namespace quorvel
