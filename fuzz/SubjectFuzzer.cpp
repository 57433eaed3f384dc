// SPDX-License-Identifier: MIT
// Subjects of posts and the file names made from them: each line is a
// subject whose part counter is read (the first byte of the line, when it is
// a digit, picks the post's size class), and the names found are compared
// pairwise, ordered naturally and gathered into file groups as a header load
// does.
#include "FuzzSupport.h"
#include "FileNameCommon.h"
#include "FileNameOrdering.h"
#include "Log.h"
#include "NBDatabaseObjectID.h"
#include "NBFileGrouper.h"
#include "NBFileNZB.h"
#include "SubjectAnalysis.h"

#include <algorithm>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setLogSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string_view> lines = fuzz::splitLines(fuzz::asText(data, size));
    std::vector<std::string> names;
    std::vector<NBRef<NBFile>> files;
    for (std::string_view line : lines) {
        int32_t postSize = 400000;
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
            postSize = (line[0] - '0') * 4000;
            line.remove_prefix(1);
        }
        int32_t part = 0;
        int32_t total = 0;
        (void)nbnntp::scanPartNumber(line, part, total, '[', ']');
        const auto info = nbnntp::analyzeSubject(line, postSize);
        const std::string name = info ? info->name : std::string(line);
        (void)nbnntp::numberOfAlphanumerics(name);
        (void)store::fileNameCodeUnits(name);
        if (!names.empty()) {
            const std::string& previous = names.back();
            const std::string prefix = nbnntp::commonFilePrefix(previous, name);
            const std::string suffix = nbnntp::commonFileSuffix(previous, name);
            (void)nbnntp::deletingFilePrefix(name, prefix);
            (void)nbnntp::deletingFileSuffix(name, suffix);
            (void)nbnntp::isPrefixBreak(name.empty() ? ' ' : name[0]);
            (void)NBFileNZB::deletingFilePrefix(name, NBFileNZB::commonFilePrefix(previous, name));
            (void)store::compareFileNames(previous, name);
            (void)store::tailCompareFileNames(previous, name);
        }
        names.push_back(name);
        NBRef<NBFile> file = NBFile::file();
        file->setName(name);
        file->setPosterid(NBDatabaseObjectID::posterID(static_cast<uint32_t>(names.size() % 3), nullptr));
        files.push_back(file);
    }
    // The natural order must be a strict weak order, or sorting is undefined.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return store::compareFileNames(a, b) < 0; });
    NBFileGrouper grouper(NBFileGrouper::kDefaultMinimumNameLength, NBFileGrouper::kDefaultGroupLevel);
    (void)grouper.groupFiles(files);
    return 0;
}
