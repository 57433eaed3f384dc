// SPDX-License-Identifier: MIT
// Told of a picture while it downloads (the thumbnail grid). Every call comes
// on the download's worker thread; an observer that draws takes the picture's
// lock() and moves to the main thread itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class NBImageDownloadOperation;
class NBIncrementalImage;

class NBImageDownloadObserver {
public:
    virtual ~NBImageDownloadObserver() = default;
    // The first picture segment starts: the picture exists, still empty.
    virtual void imageDownloadOperationDidReceiveImage(NBImageDownloadOperation& op,
                                                       const std::shared_ptr<NBIncrementalImage>& image,
                                                       const std::string& name) = 0;
    // More rows were decoded.
    virtual void imageDownloadOperationUpdatedImage(NBImageDownloadOperation& op,
                                                    const std::shared_ptr<NBIncrementalImage>& image) = 0;
    // Every article was read: the picture as far as it decoded, and all decoded bytes.
    virtual void imageDownloadOperationDidFinishLoadingImage(NBImageDownloadOperation& op,
                                                             const std::shared_ptr<NBIncrementalImage>& image,
                                                             const std::string& fileData) = 0;
};
