// SPDX-License-Identifier: MIT
// A stored file written to an NZB, read back, and downloaded from a private
// INN instance through the real decoder: the round trip keeps the file and
// its parts, and the bytes that arrive are the bytes that were posted.
#include "DecoderTestSupport.h"
#include "INNServer.h"
#include "NBBinaryDecoder.h"
#include "NBDatabaseObjectID.h"
#include "NBDownloadFile.h"
#include "NBFile.h"
#include "NBFileDownloadOperation.h"
#include "NBFileGroup.h"
#include "NBFileNZB.h"
#include "NBFilePart.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "NBTransfersDatabase.h"
#include "NNTPSocket.h"
#include "NNTPTestServer.h"
#include "RealDecoderDownloadTest.h"
#include "TestFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace decodetest;

namespace {

// Takes one posted file through a full circle: its articles go to a private news server, its
// description is written to an NZB and parsed back, and the imported description drives a real
// download. The slots built while posting are the link, because their message IDs must survive the
// NZB for the server to find the articles. The test therefore compares the imported fields first
// and the downloaded bytes last, so a failure shows which half went wrong.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileNZBDownloadINNTest : public RealDecoderDownloadTest {};

// The steps depend on each other, so the checks that later lines rely on are ASSERTs: a refused
// article or an empty import ends the test there.
TEST_F(FileNZBDownloadINNTest, AnExportedNZBImportsTheSameFileAndDownloadsItByteIdentical) {
    nntptest::INNServer inn;
    if (auto why = inn.start(); !why.empty())
        GTEST_SKIP() << why;
    NBServer* server =
        nntptest::makeTestServer("127.0.0.1", inn.readerPort(), false, "reader", std::string("secret"));

    // A three-part yEnc post.
    const std::string name = "roundtrip.bin";
    // The fixed seed makes the same bytes on each run. These 250000 bytes are the decoded file;
    // the sizes stored with the parts below are those of the encoded articles.
    const Bytes data = randomBytes(250000, 13);
    YEncPostOptions options;
    options.parts = 3;
    options.name = name;
    options.headers = "";
    std::vector<std::string> articles = yencPost(data, options);
    articles[0].erase(0, 1); // INN adds the header block itself
    std::vector<NBFile::Slot> slots;
    for (size_t i = 0; i < articles.size(); ++i) {
        const std::string id = name + ".part" + std::to_string(i + 1) + ".nzb@nimbrel.test";
        const std::string subject = name + " (" + std::to_string(i + 1) + "/3)";
        ASSERT_TRUE(inn.postArticle(id, subject, articles[i]));
        // The article number, 100 + i, is made up and plays no part in the later comparison. The
        // message ID, the part number from 1 and the encoded size have to come back unchanged.
        slots.emplace_back(NBFilePart(id, static_cast<int64_t>(100 + i), static_cast<int32_t>(i + 1),
                                      static_cast<uint32_t>(articles[i].size())));
    }

    // The file as the header store holds it.
    auto newsgroup = NBNewsgroup::newsgroup();
    // The group is the one the test server carries, and its name is checked again on the imported
    // file.
    newsgroup->setName(nntptest::INNServer::kGroup);
    newsgroup->setServer(server);
    NBRef<NBFile> stored = NBFile::file();
    stored->setName(name);
    stored->setType("bin");
    stored->setObjectid(NBDatabaseObjectID::fileID(4, newsgroup));
    stored->setPostDate(1700000000);
    NBRef<NBPoster> poster = NBPoster::poster(); // the identifier does not own it
    poster->setName("Poster <poster@nimbrel.test>");
    NBRef<NBDatabaseObjectID> posterID = NBDatabaseObjectID::posterID(2, newsgroup);
    // The same identifier is set on the poster and on the file, which ties the two together. The
    // poster variable has to stay alive until the NZB has been written.
    poster->setObjectid(posterID);
    stored->setPosterid(posterID);
    stored->setTotalPartCount(3);
    stored->setParts(slots);
    int64_t total = 0;
    // Sums the encoded articles, so the total is larger than the 250000 bytes of data; the import
    // must arrive at the same sum.
    for (const auto& article : articles)
        total += static_cast<int64_t>(article.size());
    stored->setSizeBytes(total);

    const std::string nzbPath = m_folder.file("roundtrip.nzb");
    ASSERT_TRUE(NBFileNZB::createNZBAtPath(nzbPath, {stored}));
    std::string error;
    // A failed import gives an empty group and its reason in error, which the next check prints.
    NBRef<NBFileGroup> group = NBFileNZB::fileGroupWithNZBAtPath(nzbPath, server, error);
    ASSERT_TRUE(group) << error;
    const std::vector<NBRef<NBFile>> files = group->files();
    ASSERT_EQ(files.size(), 1u);
    // This reference points into files, which lives to the end of the test.
    const NBRef<NBFile>& imported = files.front();
    EXPECT_EQ(imported->name(), name);
    EXPECT_EQ(imported->type(), "bin");
    EXPECT_EQ(imported->sizeBytes(), total);
    EXPECT_EQ(imported->totalPartCount(), 3);
    // All three slots were filled when the file was exported, so the import may not report a gap.
    EXPECT_EQ(imported->missingPartCount(), 0);
    ASSERT_TRUE(imported->newsgroup());
    EXPECT_EQ(imported->newsgroup()->name(), nntptest::INNServer::kGroup);
    const std::vector<NBFile::Slot> parts = imported->parts();
    ASSERT_EQ(parts.size(), slots.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        // A slot can be empty, so it is checked before the comparisons below dereference it.
        ASSERT_TRUE(parts[i]) << i;
        // Article numbers are the server's own and are not part of an NZB.
        EXPECT_EQ(parts[i]->messageid(), slots[i]->messageid()) << i;
        EXPECT_EQ(parts[i]->partNumber(), slots[i]->partNumber()) << i;
        EXPECT_EQ(parts[i]->sizeBytes(), slots[i]->sizeBytes()) << i;
    }

    // Queued and downloaded like any other file.
    auto item = NBDownloadFile::downloadFileWithFile(*imported, 0);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->name(), name);
    ASSERT_EQ(item->parts().size(), 3u);
    // The folder ends in a slash; the download adds the file name, as the path check after it
    // shows.
    item->setPath(m_folder.path() + "/");
    auto socket = NNTPSocket::socketForServer(server);
    ASSERT_EQ(socket->connect(), NNTPErrNone);
    auto op = NBFileDownloadOperation::downloadOperationForFile(item);
    // The operation is driven directly on this thread: it is marked running, run to its end on one
    // connection, and then unlinked from the item.
    op->setStatus(NBNetworkOperationStatus::Running);
    op->runWithSocket(socket);
    socket->quit();
    item->setOperation(nullptr);
    EXPECT_EQ(op->operationStatus(), NBNetworkOperationStatus::Finished) << item->error().value_or("");
    EXPECT_EQ(item->path(), m_folder.file(name));
    const std::string got = readAll(m_folder.file(name));
    EXPECT_TRUE(got == asString(data)) << got.size() << " of " << data.size();
}

} // namespace
