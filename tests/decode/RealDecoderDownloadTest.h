// SPDX-License-Identifier: MIT
// A fixture whose file downloads decode with the real decoder and keep their
// resume points in a transfer queue inside the test's own folder; both are
// taken out again when the test ends, so no other test inherits them.
#pragma once

#include "NBBinaryDecoder.h"
#include "NBFileDownloadOperation.h"
#include "NBTransfersDatabase.h"
#include "TestFolder.h"

#include <gtest/gtest.h>
#include <string>

namespace decodetest {

class RealDecoderDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        NBFileDownloadOperation::setDefaultDecoderFactory(NBBinaryDecoder::factory());
        const std::string db = m_folder.file("transfers.db");
        NBFileDownloadOperation::setDefaultDatabaseOpener(
            [db] { return NBTransfersDatabase::databaseAtPath(db); });
    }
    void TearDown() override {
        NBFileDownloadOperation::setDefaultDecoderFactory(nullptr);
        NBFileDownloadOperation::setDefaultDatabaseOpener(nullptr);
    }
    nbtest::TestFolder m_folder;
};

} // namespace decodetest
