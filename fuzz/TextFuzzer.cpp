// SPDX-License-Identifier: MIT
// Header and body text of articles. The first byte picks the reader: RFC 2047
// encoded words in a header value (the rest of the input is the value), or
// quoted-printable body lines (one per input line) with or without
// format=flowed and DelSp. Decoded header text is also re-encoded in a
// newsgroup's charset and read back, as posting and stored headers do.
#include "FuzzSupport.h"
#include "Log.h"
#include "StringEncoding.h"
#include "TextEncoding.h"

namespace {

constexpr platform::StringEncoding kEncodings[] = {
    platform::UTF8StringEncoding,          platform::ISOLatin1StringEncoding,
    platform::ShiftJISStringEncoding,      platform::ISO2022JPStringEncoding,
    platform::WindowsCP1252StringEncoding, platform::UnicodeStringEncoding,
    platform::GB18030StringEncoding,       platform::ASCIIStringEncoding,
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setLogSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const std::string_view rest = fuzz::asText(data + 1, size - 1);
    const platform::StringEncoding encoding = kEncodings[(mode >> 4) % std::size(kEncodings)];
    if ((mode & 3) == 0) {
        const auto decoded = util::decodeHeaderLine(rest);
        const std::string text = decoded ? *decoded : std::string(rest);
        (void)util::encodeHeaderLine(text, encoding);
        const std::string stored = util::encodeWithEncoding(text, encoding);
        (void)util::decodeWithEncoding(stored, encoding);
        (void)util::zcStringWithEncoding(rest, encoding);
        return 0;
    }
    const bool flowed = (mode & 1) != 0;
    const bool delSp = (mode & 2) != 0;
    for (std::string_view line : fuzz::splitLines(rest))
        (void)util::dataWithQuotedPrintableString(line.data(), line.size(), flowed, delSp);
    return 0;
}
