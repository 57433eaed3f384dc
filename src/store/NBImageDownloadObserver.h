// SPDX-License-Identifier: MIT
// Told about an image download as it decodes, for drawing thumbnails. Called
// on the download's worker thread; bitmaps and bytes are only borrowed for
// the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class NBImageDownloadObserver {
public:
    // A decoded RGBA bitmap, row after row.
    struct Bitmap {
        const uint8_t* pixels = nullptr;
        int width = 0;
        int height = 0;
    };
    virtual ~NBImageDownloadObserver() = default;
    virtual void imageDownloadOperationDidReceiveImage(void* operation, const Bitmap& image,
                                                       const std::string& name) = 0;
    virtual void imageDownloadOperationUpdatedImage(void* operation, const Bitmap& image) = 0;
    virtual void imageDownloadOperationDidFinishLoadingImage(void* operation, const Bitmap& image,
                                                             const char* fileData, size_t length) = 0;
};
