// SPDX-License-Identifier: MIT
// Builders of every SELECT that fills the item list: the per-newsgroup selects
// the multi-newsgroup query joins (six columns: row, type, newsgroup,
// messageid, expand, sortcolumn; tables prefixed "db<n>."), the selects of one
// file group on its own database, and the search-term conditions.
//
// Pure functions, any thread. Sort keys outside "name", "date", "from" and
// "size" are logged and replaced by the date, so no caller text reaches SQL;
// search terms enter as escaped LIKE literals. Builders never fail: errors of
// the SQL surface when it is prepared.
#pragma once

#include "NBItemListConstants.h"
#include "SQLSelect.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class NBItemQuerySelects {
public:
    static SQLSelect messageQueryForNewsgroup(int newsgroup, bool showRead, bool threaded, bool showFiles,
                                              const std::string& sortColumn, const NBItemFilter* filter,
                                              double expirationTime, uint32_t lastLoadedMessage,
                                              bool sortThreadsByMostRecentPost);
    static SQLSelect fileQueryForNewsgroup(int newsgroup, bool showIncompleteFiles,
                                           const std::string& sortColumn, const NBItemFilter* filter,
                                           double expirationTime, uint32_t lastLoadedFile);
    static SQLSelect fileGroupQueryForNewsgroup(int newsgroup, bool showIncompleteFiles,
                                                const std::string& sortColumn, const NBItemFilter* filter,
                                                double expirationTime, uint32_t lastLoadedFile);
    static SQLSelect fileSelectForFileGroup(uint32_t fileGroupRowid, bool showIncompleteFiles,
                                            const std::vector<NBSortDescriptor>& sortDescriptors,
                                            const NBItemFilter* filter, double expirationTime,
                                            uint32_t lastLoadedFile);
    // Without a sort descriptor the rows come unordered.
    static SQLSelect messageSelectForFileGroup(uint32_t fileGroupRowid, bool showRead,
                                               const std::vector<NBSortDescriptor>& sortDescriptors,
                                               const NBItemFilter* filter, double expirationTime,
                                               uint32_t lastLoadedMessage);
    // The same for several groups: each row ends with its group's rowid.
    static SQLSelect fileSelectForFileGroups(const std::vector<uint32_t>& fileGroupRowids,
                                             bool showIncompleteFiles,
                                             const std::vector<NBSortDescriptor>& sortDescriptors,
                                             const NBItemFilter* filter, double expirationTime,
                                             uint32_t lastLoadedFile);
    static SQLSelect messageSelectForFileGroups(const std::vector<uint32_t>& fileGroupRowids, bool showRead,
                                                const std::vector<NBSortDescriptor>& sortDescriptors,
                                                const NBItemFilter* filter, double expirationTime,
                                                uint32_t lastLoadedMessage);
    // The two selects above for groups bound to a list of `slots` "?" (see
    // sqlSlotCount), so that one prepared statement serves many calls.
    static SQLSelect fileSelectForFileGroupSlots(size_t slots, bool showIncompleteFiles,
                                                 const std::vector<NBSortDescriptor>& sortDescriptors,
                                                 const NBItemFilter* filter, double expirationTime,
                                                 uint32_t lastLoadedFile);
    static SQLSelect messageSelectForFileGroupSlots(size_t slots, bool showRead,
                                                    const std::vector<NBSortDescriptor>& sortDescriptors,
                                                    const NBItemFilter* filter, double expirationTime,
                                                    uint32_t lastLoadedMessage);
    static SQLSelect fileidSelectForFileGroups(const std::vector<uint32_t>& fileGroupRowids,
                                               bool showIncompleteFiles, const NBItemFilter* filter);
    // One LIKE test per term, joined by " AND "; "-term" negates, "\"a b\""
    // quotes. Empty for no terms.
    static std::string searchQueryForColumn(const std::string& column, const std::vector<std::string>& terms);
    // The extensions of a file kind, or nothing for an unknown kind.
    static std::optional<std::vector<std::string>> extensionsForType(const std::string& fileType);

private:
    static SQLSelect filesOfGroups(const std::string& groupTest, bool groupColumn, bool showIncompleteFiles,
                                   const std::vector<NBSortDescriptor>& sortDescriptors,
                                   const NBItemFilter* filter, double expirationTime,
                                   uint32_t lastLoadedFile);
    static SQLSelect discussionsOfGroups(const std::string& groups, bool several,
                                         const std::vector<NBSortDescriptor>& sortDescriptors,
                                         const NBItemFilter* filter, double expirationTime,
                                         uint32_t lastLoadedMessage);
};
