// SPDX-License-Identifier: MIT
// Setting keys of the application above the core, one constant per key: the
// constant NBPrefKey<Name> holds "NB<Name>", except NBPrefKeyActiveServer
// ("NBSelectedServer"), NBPrefKeyTransfersPaused ("NBDownloadsPaused") and
// NBPrefKeyCustomAttributionLine ("NBAttributionLine"). The keys the core
// reads are in NBPrefKeys.h and are not repeated here. The application
// registers the defaults (NBPreferences in src/app); every pane may read
// these keys through the platform's settings.
#pragma once

namespace platform {

// Registered at start-up.
inline constexpr const char NBPrefKeyItemListVisibleTypes[] = "NBItemListVisibleTypes";
inline constexpr const char NBPrefKeyItemListFontName[] = "NBItemListFontName";
inline constexpr const char NBPrefKeyItemListFontSize[] = "NBItemListFontSize";
// Sort orders are stored as an array of dictionaries {"key": text, "ascending": bool}.
inline constexpr const char NBPrefKeyItemListSortDescriptors[] = "NBItemListSortDescriptors";
inline constexpr const char NBPrefKeyThumbnailSize[] = "NBThumbnailSize";
inline constexpr const char NBPrefKeyMessageFontName[] = "NBMessageFontName";
inline constexpr const char NBPrefKeyMessageFontSize[] = "NBMessageFontSize";
inline constexpr const char NBPrefKeyHeaderDetails[] = "NBHeaderDetails";
inline constexpr const char NBPrefKeyImagesDownloadAutomatically[] = "NBImagesDownloadAutomatically";
inline constexpr const char NBPrefKeyAutohideMessageViewer[] = "NBAutohideMessageViewer";
inline constexpr const char NBPrefKeyItemListDividerPosition[] = "NBItemListDividerPosition";
inline constexpr const char NBPrefKeyPostHTML[] = "NBPostHTML";
inline constexpr const char NBPrefKeyFlatThreadViewSelected[] = "NBFlatThreadViewSelected";
inline constexpr const char NBPrefKeySpaceBarSelectsNextUnread[] = "NBSpaceBarSelectsNextUnread";
inline constexpr const char NBPrefKeyAlwaysShowFirstThreadMessage[] = "NBAlwaysShowFirstThreadMessage";
inline constexpr const char NBPrefKeyCustomHeaderDetails[] = "NBCustomHeaderDetails";
inline constexpr const char NBPrefKeyPersonalities[] = "NBPersonalities";
inline constexpr const char NBPrefKeyNewsgroupSearchSortDescriptors[] = "NBNewsgroupSearchSortDescriptors";
inline constexpr const char NBPrefKeyCategoryListSortDescriptors[] = "NBCategoryListSortDescriptors";
inline constexpr const char NBPrefKeyDatabaseShouldSync[] = "NBDatabaseShouldSync";
inline constexpr const char NBPrefKeyMainSplitWidth[] = "NBMainSplitWidth";
inline constexpr const char NBPrefKeyConnectionLimit[] = "NBConnectionLimit";
inline constexpr const char NBPrefKeyShouldCreateFilegroupFolders[] = "NBShouldCreateFilegroupFolders";
inline constexpr const char NBPrefKeyShowReadItems[] = "NBShowReadItems";
inline constexpr const char NBPrefKeyShowSearchDescription[] = "NBShowSearchDescription";
inline constexpr const char NBPrefKeySearchSites[] = "NBSearchSites";
inline constexpr const char NBPrefKeySelectedSearchSite[] = "NBSelectedSearchSite";
inline constexpr const char NBPrefKeyTransfersVisibleTypes[] = "NBTransfersVisibleTypes";
inline constexpr const char NBPrefKeyTransfersPaused[] = "NBDownloadsPaused";
inline constexpr const char NBPrefKeyPerformPARRecovery[] = "NBPerformPARRecovery";
inline constexpr const char NBPrefKeyDeletePARSourceFiles[] = "NBDeletePARSourceFiles";
inline constexpr const char NBPrefKeyPostprocessDownloads[] = "NBPostprocessDownloads";
inline constexpr const char NBPrefKeyDeletePostprocessedSourceFiles[] = "NBDeletePostprocessedSourceFiles";
inline constexpr const char NBPrefKeyUploadOptionsVisible[] = "NBUploadOptionsVisible";
inline constexpr const char NBPrefKeyUploadSegmentSize[] = "NBUploadSegmentSize";
inline constexpr const char NBPrefKeyPARFileRedundancy[] = "NBPARFileRedundancy";
inline constexpr const char NBPrefKeySelectedActivityTab[] = "NBSelectedActivityTab";
inline constexpr const char NBPrefKeyAllGroupsSortMethod[] = "NBAllGroupsSortMethod";
inline constexpr const char NBPrefKeySingleUploadDescriptionFormat[] = "NBSingleUploadDescriptionFormat";
inline constexpr const char NBPrefKeyMultiUploadDescriptionFormat[] = "NBMultiUploadDescriptionFormat";
inline constexpr const char NBPrefKeyGroupSearchSortDescriptors[] = "NBGroupSearchSortDescriptors";

// Settings with no registered default: absent reads as false, 0 or nothing.
inline constexpr const char NBPrefKeyServerList[] = "NBServerList";
inline constexpr const char NBPrefKeyActiveServer[] = "NBSelectedServer";
inline constexpr const char NBPrefKeyShouldPauseITunesWhenPlaying[] = "NBShouldPauseITunesWhenPlaying";
inline constexpr const char NBPrefKeyUseShapesForStatus[] = "NBUseShapesForStatus";
inline constexpr const char NBPrefKeyCheckSpellingAsYouType[] = "NBCheckSpellingAsYouType";
inline constexpr const char NBPrefKeyDidShowEListForm[] = "NBDidShowEListForm";
inline constexpr const char NBPrefKeySignatures[] = "NBSignatures";
inline constexpr const char NBPrefKeySourceListFavorites[] = "NBSourceListFavorites";
inline constexpr const char NBPrefKeySourceListSelection[] = "NBSourceListSelection";
inline constexpr const char NBPrefKeyRuleList[] = "NBRuleList"; // rule dictionaries (NBRuleDictionary.h)
inline constexpr const char NBPrefKeySelectedSearchBrowser[] = "NBSelectedSearchBrowser";
inline constexpr const char NBPrefKeyShouldClearFinishedTransfers[] = "NBShouldClearFinishedTransfers";
inline constexpr const char NBPrefKeyShouldSegmentUploads[] = "NBShouldSegmentUploads";
inline constexpr const char NBPrefKeyShouldCreatePARsForUpload[] = "NBShouldCreatePARsForUpload";
inline constexpr const char NBPrefKeyLastPrefPaneShown[] = "NBLastPrefPaneShown";
inline constexpr const char NBPrefKeyCustomAttributionLine[] = "NBAttributionLine";
inline constexpr const char NBPrefKeyQuitUnexpectedly[] = "NBQuitUnexpectedly";
inline constexpr const char NBPrefKeyDraftMessages[] = "NBDraftMessages";
// The settings file of version 1 (an XML property list), read on the first
// launch for its settings and its favourites; unset: kVersion1PreferencesFile
// under the home folder.
inline constexpr const char NBPrefKeyVersion1PreferencesPath[] = "NBVersion1PreferencesPath";
inline constexpr const char kVersion1PreferencesFile[] = "Library/Preferences/org.nimbrel.Nimbrel.plist";
// Downloaded ZIP files are handed to the desktop's handler only while this is on.
inline constexpr const char NBPrefKeyOpenDownloadedZIPFiles[] = "NBOpenDownloadedZIPFiles";
// The D-Bus scripting service answers only while this is on.
inline constexpr const char NBPrefKeyScriptingEnabled[] = "NBScriptingEnabled";

// Keys inside records, and the names of the preference panes.
inline constexpr const char NBPrefKeySignatureText[] = "text";
inline constexpr const char NBPrefKeySignatureDescription[] = "description";
inline constexpr const char NBPrefKeyPersonalitiesName[] = "fullName";
inline constexpr const char NBPrefKeyPersonalitiesEmail[] = "emailAddress";
inline constexpr const char NBPrefKeyPersonalitiesOrganization[] = "organization";
inline constexpr const char NBPrefKeyPersonalitiesSignature[] = "signature";
inline constexpr const char NBPrefKeyPersonalitiesCustomHeaders[] = "headers";
inline constexpr const char NBPrefKeyRuleName[] = "Name";
inline constexpr const char NBPrefKeyRuleActive[] = "Active";
inline constexpr const char NBPrefKeySearchSiteName[] = "name";
inline constexpr const char NBPrefKeySearchSiteURL[] = "url";
inline constexpr const char NBPrefKeyGeneralPane[] = "General";
inline constexpr const char NBPrefKeyServersPane[] = "Servers";
inline constexpr const char NBPrefKeyMessagesPane[] = "Messages";
inline constexpr const char NBPrefKeyTransfersPane[] = "Transfers";
inline constexpr const char NBPrefKeyRulesPane[] = "Rules";
inline constexpr const char NBPrefKeySearchPane[] = "Search";
inline constexpr const char NBPrefKeyAdvancedPane[] = "Advanced";

} // namespace platform
