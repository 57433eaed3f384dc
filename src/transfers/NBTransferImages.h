// SPDX-License-Identifier: MIT
// The drawn images of the transfers pane and the upload sheet: the row
// buttons ("transfer-cancel", "transfer-retry", "transfer-show" and their
// "-active" forms shown under the pointer), the error badge
// "dl-failedbadge", and file-type icons (the desktop's icon theme through
// the MIME database, else a drawn page with the extension). Images are made
// once per name and size and kept. Main thread only.
#pragma once

#include <QImage>

#include <string>
#include <string_view>

namespace NBTransferImages {

// A named image at twice its point size; a null image for an unknown name.
QImage named(std::string_view name);
// The icon for a file-name extension ("" for none, "fldr" for a folder) at height points.
QImage iconForFileType(const std::string& type, double height);

} // namespace NBTransferImages
