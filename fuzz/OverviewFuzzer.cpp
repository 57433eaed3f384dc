// SPDX-License-Identifier: MIT
// XOVER lines as a server sends them: each line goes through the overview
// parser (in a writable copy ending in a zero byte, as the socket hands it
// over) and its subject through the multipart analysis. An input whose first
// line starts with "!" names the overview fields itself (tab-separated, as
// LIST OVERVIEW.FMT gives them); others use the default fields.
#include "FuzzSupport.h"
#include "Log.h"
#include "NBOverviewParser.h"
#include "NNTPSocket.h"
#include "SubjectAnalysis.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setLogSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    std::vector<std::string_view> lines = fuzz::splitLines(text);
    std::vector<std::string> names = NNTPSocket::defaultOverviewFormat();
    size_t first = 0;
    if (!lines.empty() && !lines[0].empty() && lines[0][0] == '!') {
        names.clear();
        std::string_view spec = lines[0].substr(1);
        while (!spec.empty()) {
            const size_t tab = spec.find('\t');
            const std::string_view item = spec.substr(0, tab);
            names.emplace_back(item.substr(0, item.find(':')));
            spec = tab == std::string_view::npos ? std::string_view() : spec.substr(tab + 1);
        }
        first = 1;
    }
    const NBOverviewParser parser(names);
    NBOverviewParser::Fields fields;
    for (size_t i = first; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        auto copy = std::make_unique<char[]>(line.size() + 1);
        std::memcpy(copy.get(), line.data(), line.size());
        copy[line.size()] = 0;
        parser.parse(copy.get(), static_cast<int32_t>(line.size()), fields);
        if (fields.subject)
            (void)nbnntp::analyzeSubject(*fields.subject, static_cast<int32_t>(fields.size));
        for (auto reference : fields.references)
            (void)NBOverviewParser::stripAngleBrackets(reference);
    }
    return 0;
}
