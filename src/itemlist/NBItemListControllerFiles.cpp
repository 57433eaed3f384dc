// SPDX-License-Identifier: MIT
// The item list's commands that reach outside the list: saving attachments
// and raw articles, exporting an NZB, downloading to a chosen folder,
// revealing a download, opening an item in a message window, and running the
// shown groups' rules over the selection. Folders and file names come from a
// dialog (tests script it); the work goes to the transfers queue, the message
// windows or the engine's NZB writer.
#include "NBItemListController.h"

#include "NBItemListText.h"

#include "AppFolders.h"
#include "FileDialogFolders.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBApplicationServices.h"
#include "NBDownloadFile.h"
#include "NBDownloadFileGroup.h"
#include "NBFile.h"
#include "NBFileGroup.h"
#include "NBFileNZB.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBMessageServices.h"
#include "NBMessageThread.h"
#include "NBNewsgroup.h"
#include "NBRuleSet.h"
#include "NBTransferObject.h"
#include "NBTransfersServices.h"
#include "PAR2File.h"
#include "ZCLayerListView.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QWidget>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Makes the transfer object for recovery files; passed where a download is built, so that a
// PAR2File is created in place of a plain NBDownloadFile.
NBDownloadFile::Maker par2Maker() {
    return [] { return std::shared_ptr<NBDownloadFile>(std::make_shared<PAR2File>()); };
}

// The name without its last extension ("a.b.rar" -> "a.b").
std::string withoutExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    // A leading dot is not taken as the start of an extension: ".profile" stays whole, as does a
    // name without a dot.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A name taken from a subject, as a file name to suggest: without the
// subject's quotes, path separators and control characters, and not hidden.
std::string fileNameFromSubjectName(const std::string& name) {
    std::string safe;
    for (char c : name) {
        // Compared as unsigned, because a plain char may be signed: a UTF-8 byte such as 0xC3
        // would be negative, fall below 0x20 and be replaced by an underscore.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"')
            continue;
        safe += c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F ? '_' : c;
    }
    // Leading dots and spaces go, but at the end only spaces: " .x y " has its first kept
    // character at 2 and its last at 4, giving the three characters "x y". A name of dots alone
    // gives an empty string.
    const size_t first = safe.find_first_not_of(" .");
    const size_t last = safe.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : safe.substr(first, last - first + 1);
}

} // namespace

// ---- Panels

std::optional<std::string> NBItemListController::runFilePanel(const FilePanel& panel) {
    // The scripted panel and the real dialogs meet again below, so cancelling and the added
    // extension work the same for both.
    std::optional<std::string> chosen;
    if (m_runFilePanel) {
        chosen = m_runFilePanel(panel);
    } else {
        QWidget* parent = m_view ? m_view->window() : nullptr;
        const QString title = QString::fromStdString(panel.title);
        QString path;
        if (panel.kind == FilePanel::Kind::Folder) {
            path = QFileDialog::getExistingDirectory(
                parent, title, uiqt::fileDialogFolder(QStandardPaths::DownloadLocation));
        } else {
            const QString filter = panel.requiredType.empty()
                                       ? QString()
                                       : QStringLiteral("*.") + QString::fromStdString(panel.requiredType);
            path = QFileDialog::getSaveFileName(
                parent, title,
                uiqt::fileDialogPath(panel.forDownload ? QStandardPaths::DownloadLocation
                                                       : QStandardPaths::DocumentsLocation,
                                     QString::fromStdString(panel.suggestedName)),
                filter);
        }
        // The Qt dialogs return an empty string when the user cancels.
        if (!path.isEmpty())
            chosen = path.toStdString();
    }
    // Callers can rely on a returned path not being empty; downloadTo() looks at its last
    // character without a test.
    if (!chosen || chosen->empty())
        return std::nullopt;
    // With "nzb" required, "list.nzb" stays as it is, "list" becomes "list.nzb" and "a.txt"
    // becomes "a.txt.nzb": a different extension is kept as part of the name.
    if (panel.kind == FilePanel::Kind::Save && !panel.requiredType.empty() &&
        fs::path(*chosen).extension() != "." + panel.requiredType)
        *chosen += "." + panel.requiredType;
    return chosen;
}

bool NBItemListController::isOptionKeyDown() const {
    // Qt is asked for the keyboard's present state rather than the state at the last event it
    // handled; m_modifierSource takes its place when set.
    const Qt::KeyboardModifiers held =
        m_modifierSource ? m_modifierSource() : QGuiApplication::queryKeyboardModifiers();
    return held & Qt::AltModifier;
}

// ---- Reveal

std::optional<std::string> NBItemListController::selectedDownloadedPath() {
    const ZCIndexPathSet selection = m_listView->selectionIndexPaths();
    // The rows and the objects behind them are both counted, so there is a path only when one
    // selected row stands for exactly one file.
    if (selection.size() != 1)
        return std::nullopt;
    const ObjectList selected = selectedObjects();
    NBRef<NBFile> file = selected.size() == 1 ? refCast<NBFile>(selected.front()) : nullptr;
    if (!file || !file->objectid())
        return std::nullopt;
    NBMessageDatabase* db = databaseForNewsgroup(file->newsgroup());
    std::optional<std::string> path = db ? db->pathForDownloadedFile(*file->objectid()) : std::nullopt;
    std::error_code ec;
    // The database can still hold a path whose file has since been moved or removed by other
    // programs.
    if (!path || !fs::exists(*path, ec))
        return std::nullopt;
    return path;
}

void NBItemListController::revealInFinder() {
    const std::optional<std::string> path = selectedDownloadedPath();
    NBTransfersServices* transfers = transfersServices();
    if (!path || !transfers) {
        // Either the path or the transfers may be missing here, so the message falls back to an
        // empty path.
        platform::log("show in finder failed for " + path.value_or(std::string()));
        return;
    }
    transfers->showItemInFileManager(*path);
}

// ---- Saving

void NBItemListController::saveAttachments() {
    const std::vector<NBRef<NBMessage>> messages = selectedMessages();
    NBTransfersServices* transfers = transfersServices();
    if (messages.empty() || !transfers)
        return;
    FilePanel panel;
    panel.kind = FilePanel::Kind::Folder;
    panel.title = platform::localizedString("Save Attachments");
    panel.prompt = platform::localizedString("Save");
    const std::optional<std::string> folder = runFilePanel(panel);
    if (!folder)
        return;
    std::shared_ptr<NBTransferObject> item;
    if (messages.size() == 1) {
        // The message is wrapped in a file object, which lets the ordinary download code fetch its
        // attachment.
        NBRef<NBFile> file = NBFile::fileWithMessage(*messages.front());
        auto download = NBDownloadFile::downloadFileWithFile(*file, m_encoding);
        download->setNewsgroup(messages.front()->newsgroup());
        item = download;
    } else {
        // Exists only to build the group download from. Its name is the one given to the downloads
        // while they are being saved.
        NBRef<NBFileGroup> group = NBFileGroup::fileGroup();
        group->setName(platform::localizedString("Saving attachments..."));
        for (const auto& m : messages)
            group->addFile(NBFile::fileWithMessage(*m));
        auto download = NBDownloadFileGroup::downloadFileGroupWithFileGroup(*group, std::nullopt, m_encoding);
        // Detaches the files from the temporary group once the download is built from them, and
        // before the null test, so that it happens on failure as well.
        group->setFiles(std::nullopt);
        if (!download)
            return;
        for (const auto& file : download->files())
            if (auto f = std::dynamic_pointer_cast<NBDownloadFile>(file))
                f->setNewsgroup(messages.front()->newsgroup());
        item = download;
    }
    // One message or many, the queue gets a single item, with the chosen folder as its
    // destination.
    transfers->downloadItems({item}, *folder, false);
}

void NBItemListController::saveMessages() {
    const std::vector<NBRef<NBMessage>> messages = selectedMessages();
    NBTransfersServices* transfers = transfersServices();
    if (messages.empty() || !transfers)
        return;
    FilePanel panel;
    panel.kind = FilePanel::Kind::Save;
    panel.title = platform::localizedString("Save");
    panel.prompt = platform::localizedString("Save");
    panel.requiredType = "txt";
    // One path is asked for however many messages are selected, and only a single message has a
    // subject to suggest as its name.
    if (messages.size() == 1)
        panel.suggestedName = messages.front()->subject() + ".txt";
    if (const std::optional<std::string> path = runFilePanel(panel))
        transfers->downloadMessages(messages, *path);
}

void NBItemListController::exportSelectedFilesAsNZB() {
    const ObjectList selected = selectedObjects();
    std::vector<NBRef<NBFile>> files;
    for (const auto& object : selected) {
        if (auto file = refCast<NBFile>(object)) {
            files.push_back(file);
        } else if (auto* group = dynamic_cast<NBFileGroup*>(object.get())) {
            // The file list of a group may not be in memory yet; without this read an unopened
            // group would add nothing to the export.
            readFileGroup(*group);
            for (const auto& f : group->files())
                files.push_back(f);
        }
    }
    if (files.empty())
        return;
    // These references point to the same objects as those in files, so the parts loaded through
    // this list are there when the NZB is written from the other.
    ObjectList parts(files.begin(), files.end());
    loadFileParts(parts);
    FilePanel panel;
    panel.kind = FilePanel::Kind::Save;
    panel.title = panel.prompt = platform::localizedString("Save");
    panel.requiredType = "nzb";
    // Goes by the selection, not the number of files: one group of forty files still has a single
    // name to suggest.
    if (selected.size() == 1) {
        std::string name;
        // A file's extension gives way to the new one: "a.part1.rar" in quotes becomes
        // a.part1.rar, then a.part1, and is suggested as a.part1.nzb. A group's name keeps its
        // dots, as the last one need not begin an extension.
        if (auto file = refCast<NBFile>(selected.front()))
            name = withoutExtension(fileNameFromSubjectName(file->name()));
        else if (auto item = refCast<NBListItem>(selected.front()))
            name = fileNameFromSubjectName(item->name());
        if (!name.empty())
            panel.suggestedName = name + ".nzb";
    }
    const std::optional<std::string> path = runFilePanel(panel);
    if (!path)
        return;
    // The writing comes first in the condition, so it runs even without application services;
    // those are needed only to report a failure.
    if (!NBFileNZB::createNZBAtPath(*path, files) && m_services.application)
        m_services.application->handleError(platform::Error::nimbrelError(
            0, fillPlaceholders(platform::localizedString("The file \"%@\" could not be written."), {*path}),
            std::string()));
}

void NBItemListController::downloadTo() {
    const ZCIndexPathSet selection = m_listView->selectionIndexPaths();
    if (selection.empty())
        return;
    FilePanel panel;
    std::optional<std::string> path;
    // A single item is asked for by file name, so it can be renamed on the way; several items can
    // only be given a folder.
    if (selection.size() == 1) {
        panel.kind = FilePanel::Kind::Save;
        panel.forDownload = true;
        const ObjectList selected = selectedObjects();
        if (!selected.empty()) {
            // The grouped name is preferred. A file without one falls through to the next test and
            // is suggested by its plain name.
            if (auto file = refCast<NBFile>(selected.front()); file && !file->groupedName().empty())
                panel.suggestedName = file->groupedName();
            else if (auto item = refCast<NBListItem>(selected.front()))
                panel.suggestedName = item->name();
            // Messages and threads are saved as text; with this set, runFilePanel() adds ".txt" to
            // a name that lacks it.
            if (refCast<NBMessage>(selected.front()) || refCast<NBMessageThread>(selected.front()))
                panel.requiredType = "txt";
        }
        path = runFilePanel(panel);
    } else {
        panel.kind = FilePanel::Kind::Folder;
        path = runFilePanel(panel);
        // A folder chosen as /u/dl is passed on as /u/dl/, whereas a single item's path ends in
        // the name of the item itself.
        if (path && path->back() != '/')
            *path += "/";
    }
    if (path)
        downloadFilesAtIndexPaths(selection, path, false);
}

// ---- Opening

void NBItemListController::viewAsMessage() {
    const ZCIndexPathSet selection = m_listView->selectionIndexPaths();
    NBMessageServices* message = messageServices();
    if (selection.size() != 1 || !message)
        return;
    NBItemListEntry* shown = NBItemListEntry::from(m_listView->itemAtIndexPath(selection.front()));
    if (!shown || !shown->id())
        return;
    // The window steps through the list as it stands now.
    ObjectIDList items;
    // Taken in list order; rows without an identifier, which have nothing to open, are left out.
    for (const auto& entry : m_items)
        if (NBItemListEntry* e = NBItemListEntry::from(entry); e && e->id())
            items.push_back(e->id());
    message->openMessageWindow(items, this, shown->id());
}

void NBItemListController::openMessageWindowAt(const NBRef<NBDatabaseObjectID>& id) {
    // Comes before anything can return, so a display still waiting for the selection is called off
    // even when no window can be opened.
    cancelPendingSelectionDisplay();
    NBMessageServices* message = messageServices();
    if (!message)
        return;
    ObjectIDList items;
    for (const auto& entry : m_items)
        if (NBItemListEntry* e = NBItemListEntry::from(entry); e && e->id())
            items.push_back(e->id());
    // Opens at the identifier given by the caller, whatever the selection is at that moment.
    message->openMessageWindow(items, this, id);
}

// ---- Rules

bool NBItemListController::canApplyRulesToSelection() {
    // One shown group with rules is enough, even if the selected items belong to another;
    // applyRulesToSelection() passes over newsgroups that have none.
    if (m_listView->selectionIndexPaths().empty() || !m_newsgroups)
        return false;
    return std::any_of(m_newsgroups->begin(), m_newsgroups->end(),
                       [](const auto& group) { return group && group->ruleSet(); });
}

void NBItemListController::applyRulesToSelection() {
    ObjectIDList ids = selectedIDs();
    // The loop below needs the objects themselves, and the selection may hold identifiers whose
    // objects have not been read.
    loadUnloadedItemIDs(ids);
    NBNewsgroupDatabase* appDatabase = m_services.application ? m_services.application->database() : nullptr;
    // Both lists collect over all newsgroups, so downloads are queued together and the killed
    // items are deleted in one go at the end.
    std::vector<NBRef<NBListItem>> filesToDownload, killed;
    bool acted = false;
    for (auto& [group, list] : objectsSortedByNewsgroup(ids)) {
        const std::shared_ptr<NBNewsgroup> newsgroup = list.front()->newsgroup();
        std::shared_ptr<NBRuleSet> rules = newsgroup ? newsgroup->ruleSet() : nullptr;
        NBMessageDatabase* db = databaseForNewsgroup(newsgroup);
        if (!rules || !db)
            continue;
        std::vector<NBRef<NBListItem>> items;
        for (const auto& id : list) {
            NBRef<NBDatabaseObject> object = id->object();
            if (auto* thread = dynamic_cast<NBMessageThread*>(object.get())) {
                loadItemChildren(object);
                // Rules are applied to messages, so a thread is replaced by its messages; a file
                // group goes in as one item.
                for (const auto& m : thread->messages())
                    items.push_back(m);
            } else if (auto item = refCast<NBListItem>(object)) {
                items.push_back(item);
            }
        }
        // Crossposts and references are read only when a rule asks for them, and both must be in
        // place before the rules run.
        if (rules->requiresCrossposts() && appDatabase) {
            db->loadMessageCrossposts(items, *appDatabase);
            db->loadFileCrossposts(items, *appDatabase);
        }
        if (rules->requiresReferences())
            db->loadMessageReferences(items);
        // The call stands before the "or" on purpose: the other way round, a newsgroup that acted
        // would keep the rules of all later ones from running.
        acted =
            db->applyRules(*rules, items, platform::StringEncoding(m_encoding), filesToDownload, killed) ||
            acted;
    }
    if (!filesToDownload.empty()) {
        std::vector<std::shared_ptr<NBTransferObject>> queued;
        // A copy of the reference, because a one-file group is swapped for its file below without
        // changing the collected list.
        for (NBRef<NBListItem> item : filesToDownload) {
            // A group of one file is downloaded as that file, as the list's downloads are.
            if (auto group = refCast<NBFileGroup>(item)) {
                readFileGroup(*group);
                if (group->files().size() == 1)
                    item = group->files().front();
            }
            if (auto file = refCast<NBFile>(item)) {
                loadFileParts({item});
                // Recovery files get their own transfer class; an empty maker leaves the choice to
                // downloadFileWithFile().
                queued.push_back(NBDownloadFile::downloadFileWithFile(
                    *file, m_encoding, file->type() == "par2" ? par2Maker() : NBDownloadFile::Maker{}));
            } else if (auto group = refCast<NBFileGroup>(item)) {
                loadFileParts({item});
                // A group may give no download, and a null must not reach the queue.
                if (auto download = NBDownloadFileGroup::downloadFileGroupWithFileGroup(
                        *group, std::nullopt, m_encoding, par2Maker()))
                    queued.push_back(download);
            }
        }
        // No folder is named here, unlike in saveAttachments(), where the user has chosen one.
        if (NBTransfersServices* transfers = transfersServices(); transfers && !queued.empty())
            transfers->downloadItems(queued, std::nullopt, false);
    }
    if (acted)
        refreshVisibleRows(false);
    // Filled in step, so that the identifier and the path at one position belong to the same row.
    // Killed items not in the list are left out of both.
    ObjectIDList gone;
    std::vector<ZCIndexPath> paths;
    for (const auto& item : killed) {
        NBRef<NBDatabaseObjectID> id = item->objectid();
        if (!id)
            continue;
        std::optional<ZCIndexPath> path = m_listView->indexPathOfContentItem(NBItemListEntry::item(id));
        // A file shown as its one-file group is found as the group.
        if (!path)
            if (auto file = refCast<NBFile>(item);
                file && file->group() && file->group()->files().size() == 1)
                if (NBRef<NBDatabaseObjectID> groupid = file->group()->objectid()) {
                    // The identifier is changed along with the path, so that the item marked as
                    // deleted is the group whose row is taken away.
                    path = m_listView->indexPathOfContentItem(NBItemListEntry::item(groupid));
                    id = groupid;
                }
        if (!path)
            continue;
        gone.push_back(id);
        paths.push_back(*path);
    }
    // Called once with everything, after all paths are known: removing rows one at a time would
    // shift the remaining paths, and each call would push its own undo step.
    if (!gone.empty())
        deleteItems(gone, ZCIndexPathSet(paths));
}
