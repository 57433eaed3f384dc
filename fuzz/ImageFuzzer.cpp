// SPDX-License-Identifier: MIT
// Pictures decoded while their bytes arrive: the input is handed to one
// picture in three growing loads, the last one complete, as an image
// download does; the rows it decoded are then read.
#include "FuzzSupport.h"
#include "Log.h"
#include "NBIncrementalImage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setLogSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzz::asText(data, size);
    NBIncrementalImage image;
    const size_t third = size / 3;
    (void)image.incrementalLoadFromData(bytes.substr(0, third), false);
    (void)image.incrementalLoadFromData(bytes.substr(0, 2 * third), false);
    (void)image.incrementalLoadFromData(bytes, true);
    const std::vector<uint8_t>& pixels = image.pixels();
    const size_t rowBytes = static_cast<size_t>(image.width()) * 3;
    if (image.rowsDecoded() > image.height() ||
        pixels.size() < rowBytes * static_cast<size_t>(image.rowsDecoded()))
        std::abort(); // the rows it claims are not all there
    unsigned sum = 0;
    for (size_t i = 0; i < rowBytes * static_cast<size_t>(image.rowsDecoded()); ++i)
        sum += pixels[i];
    (void)sum;
    return 0;
}
