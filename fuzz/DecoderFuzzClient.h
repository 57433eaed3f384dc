// SPDX-License-Identifier: MIT
// The article decoder's client in the decoder fuzz program: answers the same
// options for every segment and reads every byte it is handed, so the
// sanitizers check each range. Used on the fuzzing thread only; a null
// segment or a bad range aborts the run.
#pragma once

#include "NBBinaryDecoderClient.h"
#include "NBMessageSegment.h"

#include <cstdlib>
#include <memory>

namespace fuzz {

class DecoderFuzzClient : public NBBinaryDecoderClient {
public:
    DecoderFuzzClient(NBDecodingOptions options, bool wantsEnds)
        : m_options(options), m_wantsEnds(wantsEnds) {}

    NBDecodingOptions decoderDidStartReceivingMessageSegment(NBBinaryDecoderInterface&,
                                                             const std::shared_ptr<NBMessageSegment>& segment,
                                                             bool) override {
        if (!segment)
            std::abort();
        (void)segment->filename();
        (void)segment->mimeType();
        return m_options;
    }
    void decoderDidReceiveMessageData(NBBinaryDecoderInterface&, const uint8_t* bytes, int32_t length,
                                      const std::shared_ptr<NBMessageSegment>&) override {
        if (length < 0 || (length > 0 && !bytes))
            std::abort();
        unsigned sum = 0;
        for (int32_t i = 0; i < length; ++i)
            sum += bytes[i];
        m_checksum += sum;
    }
    void decoderDidFinishReceivingMessageSegment(NBBinaryDecoderInterface&,
                                                 const std::shared_ptr<NBMessageSegment>& segment) override {
        if (!segment)
            std::abort();
    }
    bool wantsMessageEndCallbacks() const override { return m_wantsEnds; }

private:
    NBDecodingOptions m_options;
    bool m_wantsEnds;
    unsigned m_checksum = 0;
};

} // namespace fuzz
