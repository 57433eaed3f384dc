// SPDX-License-Identifier: MIT
#include "NBAttachmentCell.h"

NBAttachmentCell::~NBAttachmentCell() = default;
