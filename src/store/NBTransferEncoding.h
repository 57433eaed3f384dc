// SPDX-License-Identifier: MIT
// How a body or an attachment is encoded. The numbers are stored (download
// files keep the encoding found so a download can resume), so they never change.
#pragma once

#include <cstdint>

enum class NBTransferEncoding : int32_t {
    None = 0,
    Plain = 1,
    QuotedPrintable = 2,
    Base64 = 3,
    BinHex = 4,
    UUEncode = 5,
    YEnc = 6,
};

// Quoted-printable and above are encoded: their lines go through a line decoder.
inline constexpr bool isEncodedTransferEncoding(NBTransferEncoding encoding) {
    return static_cast<int32_t>(encoding) >= static_cast<int32_t>(NBTransferEncoding::QuotedPrintable);
}
