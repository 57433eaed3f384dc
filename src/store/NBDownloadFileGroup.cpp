// SPDX-License-Identifier: MIT
#include "NBDownloadFileGroup.h"

#include "Log.h"
#include "NBFileGroup.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

namespace {

// The cast to unsigned char keeps bytes above 0x7F in the range std::tolower accepts; a negative
// char would be undefined behaviour. Suffix and base name tests in this class compare the result
// with lower-case literals.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

// Files point back to their group with a plain pointer and are held by shared pointers, so index
// items and volumes can outlive the group. Their links are cleared here so none is left pointing
// at a destroyed object.
NBDownloadFileGroup::~NBDownloadFileGroup() {
    if (m_par2Files)
        clearIndexLinks(*m_par2Files, this);
}

void NBDownloadFileGroup::clearIndexLinks(const DownloadList& indexFiles, const NBTransferGroup* owner) {
    // Volumes are cleared directly too: any index item may hold them.
    for (const auto& index : indexFiles) {
        if (!index)
            continue;
        for (const auto& volume : index->volumeFiles()) {
            // The owner test leaves alone a volume that another group has claimed since; clearing
            // it blindly would cut that group's link.
            if (volume && volume->group() == owner)
                volume->setGroup(nullptr);
        }
        if (index->group() == owner)
            index->setGroup(nullptr);
    }
}

// Builds the items first and hands them to setFiles() in one go, which sets the back links and
// sorts out the PAR 2.0 files. Null entries in the stored lists are skipped.
std::shared_ptr<NBDownloadFileGroup> NBDownloadFileGroup::downloadFileGroupWithFileGroup(
    const NBFileGroup& group, const std::optional<std::set<std::string>>& filter, uint64_t stringEncoding,
    const NBDownloadFile::Maker& indexFileMaker) {
    auto item = std::make_shared<NBDownloadFileGroup>();
    item->setGroupid(NBDownloadFile::sharedObjectID(group.objectid()));
    item->setName(NBDownloadFile::redecodedName(group.name(), stringEncoding));
    FileList files;
    // No maker is passed here, so files chosen by a filter become plain download items, not
    // recovery index items.
    auto addAll = [&](const std::vector<NBRef<NBFile>>& chosen) {
        for (const auto& file : chosen) {
            if (file)
                files.push_back(NBDownloadFile::downloadFileWithFile(*file, stringEncoding));
        }
    };
    if (filter) {
        if (filter->count("music"))
            addAll(group.musicFiles());
        if (filter->count("movies"))
            addAll(group.movieFiles());
        if (filter->count("images"))
            addAll(group.imageFiles());
    }
    // Also reached when a filter was given but matched nothing: a "music" filter on a group
    // without music files yields the whole group, not an empty download.
    if (files.empty()) {
        for (const auto& file : group.files()) {
            if (!file)
                continue;
            // The choice rests on the type alone, so a recovery volume of type "par2" comes from
            // the maker as well. setFiles() later tells volumes from index files by name.
            const bool index = file->type() == "par2" && indexFileMaker;
            files.push_back(NBDownloadFile::downloadFileWithFile(
                *file, stringEncoding, index ? indexFileMaker : NBDownloadFile::Maker{}));
        }
    }
    item->setFiles(std::move(files));
    return item;
}

std::shared_ptr<NBDatabaseObjectID> NBDownloadFileGroup::groupid() const {
    std::lock_guard lock(m_groupLock);
    return m_groupid;
}

void NBDownloadFileGroup::setGroupid(std::shared_ptr<NBDatabaseObjectID> groupid) {
    std::lock_guard lock(m_groupLock);
    m_groupid = std::move(groupid);
}

std::optional<NBDownloadFileGroup::DownloadList> NBDownloadFileGroup::par2Files() const {
    std::lock_guard lock(m_groupLock);
    return m_par2Files;
}

NBTransferGroup::FileList NBDownloadFileGroup::addedFiles() const {
    std::lock_guard lock(m_groupLock);
    return m_addedFiles;
}

void NBDownloadFileGroup::setAddedFiles(FileList files) {
    std::lock_guard lock(m_groupLock);
    m_addedFiles = std::move(files);
}

NBTransferGroup::FileList NBDownloadFileGroup::deletedFiles() const {
    std::lock_guard lock(m_groupLock);
    return m_deletedFiles;
}

void NBDownloadFileGroup::setDeletedFiles(FileList files) {
    std::lock_guard lock(m_groupLock);
    m_deletedFiles = std::move(files);
}

std::optional<std::vector<std::string>> NBDownloadFileGroup::recoveredFilePaths() const {
    std::lock_guard lock(m_groupLock);
    return m_recoveredFilePaths;
}

void NBDownloadFileGroup::setRecoveredFilePaths(std::optional<std::vector<std::string>> paths) {
    std::lock_guard lock(m_groupLock);
    m_recoveredFilePaths = std::move(paths);
}

// Rebuilds the arrangement in three steps: release the old files, sort the new ones into data
// files, volumes and index files, then attach each volume to an index. Only data files reach the
// base lists; index files are kept in m_par2Files, and the volumes inside them.
void NBDownloadFileGroup::setFiles(FileList files) {
    // Releasing comes before claiming. A file present in both the old and the new list loses its
    // link here and gets it back in the loop below; the other order would leave it without a
    // group.
    for (const auto& old : NBTransferGroup::files()) {
        if (old && old->group() == this)
            old->setGroup(nullptr);
    }
    if (auto indexFiles = par2Files())
        clearIndexLinks(*indexFiles, this);

    FileList dataFiles;
    DownloadList volumes;
    std::vector<std::pair<std::string, std::shared_ptr<NBDownloadFile>>> indexFiles;
    for (const auto& file : files) {
        if (!file)
            continue;
        file->setGroup(this);
        auto download = std::dynamic_pointer_cast<NBDownloadFile>(file);
        // A par2 file that already has an operation stays with the data files, so it remains in
        // the list files that the totals and the state flags are computed from.
        if (!download || file->fileType() != "par2" || file->operation()) {
            dataFiles.push_back(file);
            continue;
        }
        const std::string name = lower(file->name());
        // The name decides: "set.vol003+04.par2" is a volume, "set.par2" an index file. This test
        // must come first, because a volume's name contains ".par2" too.
        if (name.find(".vol") != std::string::npos) {
            volumes.push_back(download);
            continue;
        }
        if (!download->isRecoveryIndex()) {
            // Only the PAR 2.0 reader can hold volumes; a plain file stays a data file.
            platform::conditionFailed("par2 index file is not a recovery index item");
            dataFiles.push_back(file);
            continue;
        }
        auto end = name.find(".par2");
        if (end == std::string::npos) {
            platform::conditionFailed(".par2 not found in par2 file name. What?");
            end = name.size();
        }
        // The base is the lower-cased name up to ".par2", so "Show.S01.par2" gives "show.s01". It
        // is the key that volumes are matched by when there are several index files.
        indexFiles.emplace_back(name.substr(0, end), download);
    }

    // Without an index file nothing can hold the volumes, so they become data files rather than
    // dropping out of the group.
    if (indexFiles.empty()) {
        dataFiles.insert(dataFiles.end(), volumes.begin(), volumes.end());
    } else if (indexFiles.size() == 1) {
        // A sole index file takes every volume, whatever its base name, so a volume named
        // differently from its index still finds a holder.
        indexFiles.front().second->setVolumeFiles(volumes);
    } else {
        std::map<std::string, NBDownloadFile::VolumeList> byBase;
        for (const auto& volume : volumes) {
            const std::string name = lower(volume->name());
            // Each name here contains ".vol", so the cut is always found: "Show.vol00+01.par2"
            // gives "show", which matches the index "show.par2".
            const std::string base = name.substr(0, name.find(".vol"));
            const auto match = std::find_if(indexFiles.begin(), indexFiles.end(),
                                            [&](const auto& entry) { return entry.first == base; });
            // A volume whose base fits none of the index files is kept as a data file instead of
            // being attached to a wrong set.
            if (match == indexFiles.end())
                dataFiles.push_back(volume);
            else
                byBase[match->first].push_back(volume);
        }
        for (const auto& [base, index] : indexFiles) {
            auto list = index->volumeFiles();
            // The subscript creates an empty list for an index without matching volumes, and that
            // index then keeps the volumes it had.
            const auto& extra = byBase[base];
            list.insert(list.end(), extra.begin(), extra.end());
            index->setVolumeFiles(std::move(list));
        }
    }

    // The qualified call matters: a plain setFiles() would enter this override again. Both base
    // lists start out with the same data files, so index files and volumes don't count in the
    // totals at this point.
    NBTransferGroup::setFiles(dataFiles);
    setListFiles(dataFiles);
    if (!indexFiles.empty()) {
        DownloadList list;
        for (const auto& entry : indexFiles)
            list.push_back(entry.second);
        std::lock_guard lock(m_groupLock);
        m_par2Files = std::move(list);
    }
}

// The index items are used without a null check because setFiles() is the only place that fills
// m_par2Files, and it stores only items it has already used.
NBTransferGroup::FileList NBDownloadFileGroup::allFiles() const {
    FileList all = files();
    if (auto indexFiles = par2Files()) {
        for (const auto& index : *indexFiles) {
            all.push_back(index);
            for (const auto& volume : index->volumeFiles())
                all.push_back(volume);
        }
    }
    return all;
}

// A type the base class already knows wins. Otherwise the list files are counted by type, ignoring
// null entries and empty types; if no type remains, the result has no value.
std::optional<std::string> NBDownloadFileGroup::fileType() const {
    if (auto type = NBTransferGroup::fileType())
        return type;
    std::map<std::string, int> counts;
    for (const auto& file : listFiles()) {
        const std::string type = file ? file->fileType() : std::string();
        if (!type.empty())
            ++counts[type];
    }
    std::optional<std::string> best;
    int bestCount = 0;
    for (const auto& [type, count] : counts) {
        // The strict comparison settles ties by map order: with two "mkv" and two "nfo" files,
        // "mkv" comes first and is kept.
        if (count > bestCount) {
            bestCount = count;
            best = type;
        }
    }
    if (best) {
        std::lock_guard lock(m_groupLock);
        const_cast<NBDownloadFileGroup*>(this)->m_fileType = best;
    }
    return best;
}

// The file name is lower-cased but the suffix is not, so callers must pass it in lower case.
// "/dl/Disc.ZIP" matches ".zip". No match gives no value, never an empty list. Index files and
// volumes held in m_par2Files are not searched.
std::optional<NBTransferGroup::FileList> NBDownloadFileGroup::filesWithSuffix(std::string_view suffix) const {
    FileList found;
    for (const auto& file : files()) {
        if (file && endsWith(lower(lastComponent(file->path())), suffix))
            found.push_back(file);
    }
    if (found.empty())
        return std::nullopt;
    return found;
}

std::optional<NBTransferGroup::FileList> NBDownloadFileGroup::splitFiles() const {
    return filesWithSuffix(".001");
}

std::optional<NBTransferGroup::FileList> NBDownloadFileGroup::zipFiles() const {
    return filesWithSuffix(".zip");
}

// Strips ".rar", walks back over trailing digits and looks for ".part" before them.
// "show.part01.rar" leaves the digits "01", which is volume 1, so true; "show.part10.rar" leaves
// "10", so false. The name must already be lower case.
bool NBDownloadFileGroup::isFirstRarVolume(std::string_view n) {
    if (!endsWith(n, ".rar"))
        return false;
    const size_t end = n.size() - 4;
    size_t d = end;
    while (d > 0 && std::isdigit(static_cast<unsigned char>(n[d - 1])))
        --d;
    // Names without a part number count as first volumes: "show.rar" has no digits, and
    // "show2.rar" has digits but no ".part" before them. At least six characters must precede the
    // digits, which also keeps d - 5 from wrapping around.
    if (d == end || d < 6 || n.substr(d - 5, 5) != ".part")
        return true;
    const std::string_view digits = n.substr(d, end - d);
    const auto firstNonZero = digits.find_first_not_of('0');
    // Dropping leading zeros makes "1", "01" and "001" equal. A number made only of zeros, as in
    // "show.part00.rar", is not a first volume.
    return firstNonZero != std::string_view::npos && digits.substr(firstNonZero) == "1";
}

std::optional<NBTransferGroup::FileList> NBDownloadFileGroup::rarFiles() const {
    FileList found;
    for (const auto& file : files()) {
        if (file && isFirstRarVolume(lower(lastComponent(file->path()))))
            found.push_back(file);
    }
    if (found.empty())
        return std::nullopt;
    return found;
}

// Tries the strongest evidence first, each kind over the whole list before the next: exact path,
// exact name, then name tail. A weak match early in the list therefore can't beat an exact one
// further on.
std::shared_ptr<NBTransferFile> NBDownloadFileGroup::listFileRepairedBy(const std::string& path) const {
    // A download names its file after what it wrote, but a queue restored
    // after a crash knows it by the name it was queued under, and a file
    // never fetched by its name within the group: the real name less the
    // part the group's files share, cut after a separator.
    const std::string name = lastComponent(path);
    const FileList list = listFiles();
    for (const auto& file : list)
        if (file && file->path() == path && !path.empty() && path.back() != '/')
            return file;
    for (const auto& file : list)
        if (file && file->name() == name)
            return file;
    std::shared_ptr<NBTransferFile> tail;
    for (const auto& file : list) {
        // A file that finished without error already has its content, so it can't be the target of
        // a tail match. One that finished with an error can.
        if (!file || (file->isFinished() && !file->error()))
            continue;
        const std::string& short_ = file->name();
        // A tail must be strictly shorter than the name, so that a character remains before it;
        // the index computed below relies on this.
        if (short_.empty() || short_.size() >= name.size() ||
            name.compare(name.size() - short_.size(), short_.size(), short_) != 0)
            continue;
        // For "Show - 01.mkv" and the group name "01.mkv", the sizes are 13 and 6, so this is the
        // character at index 6, a space, and the tail is accepted.
        const unsigned char before = static_cast<unsigned char>(name[name.size() - short_.size() - 1]);
        // A tail must start after a separator, or "1.mkv" would match "Show 01.mkv". A dot is
        // refused so that a bare extension such as "mkv" can't match, and bytes from 0x80 up may
        // be part of a multi-byte letter.
        if (std::isalnum(before) || before == '.' || before >= 0x80)
            continue;
        // A second candidate makes the match ambiguous. Giving up leads addRecoveredFiles() to add
        // a new entry rather than mark the wrong file as finished.
        if (tail)
            return nullptr;
        tail = file;
    }
    return tail;
}

// Turns the paths reported by a repair into finished list entries. A path that fits an existing
// list file updates that file; the others become new items, appended to both lists at the end.
// Without a recovered list, nothing changes.
void NBDownloadFileGroup::addRecoveredFiles() {
    const auto recovered = recoveredFilePaths();
    if (!recovered)
        return;
    FileList added;
    for (const auto& path : *recovered) {
        const std::string name = lastComponent(path);
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        // The error code overload doesn't throw when the file can't be read. A new item then gets
        // size 0, while a known file keeps the byte counts it had.
        const int64_t bytes = ec ? 0 : static_cast<int64_t>(size);
        if (std::shared_ptr<NBTransferFile> known = listFileRepairedBy(path)) {
            known->setPath(path);
            known->setName(name);
            // Besides correcting its state, this takes the file out of the tail candidates for the
            // paths still to come, because its error is cleared as well.
            known->setIsFinished(true);
            known->setError(std::nullopt);
            if (!ec) {
                known->setBytesTotal(bytes);
                known->setBytesTransferred(bytes);
            }
            continue;
        }
        auto file = std::make_shared<NBDownloadFile>();
        file->setPath(path);
        file->setName(name);
        const auto dot = name.rfind('.');
        // Takes what follows the last dot: "a.tar.gz" gives "gz". A name without a dot gives an
        // empty type, which fileType() doesn't count.
        file->setFileType(dot == std::string::npos ? std::string() : name.substr(dot + 1));
        file->setProgress(1);
        file->setIsFinished(true);
        file->setBytesTotal(bytes);
        file->setBytesTransferred(bytes);
        // The link is set by hand because the lists are stored below without going through this
        // class's setFiles(), which would otherwise claim the file.
        file->setGroup(this);
        added.push_back(file);
    }
    if (added.empty())
        return;
    // The two lists are read and extended separately, so any difference between files() and
    // listFiles() survives the addition.
    FileList all = files();
    all.insert(all.end(), added.begin(), added.end());
    FileList list = listFiles();
    list.insert(list.end(), added.begin(), added.end());
    // Straight to the base lists: the new files are plain data files.
    NBTransferGroup::setFiles(all);
    setListFiles(std::move(list));
}

// Fills gaps only: a file that already has a newsgroup keeps it. The index files are added to the
// targets because files() doesn't contain them.
void NBDownloadFileGroup::replaceNullNewsgroupsWith(const std::shared_ptr<NBNewsgroup>& newsgroup) {
    FileList targets = files();
    if (auto indexFiles = par2Files())
        targets.insert(targets.end(), indexFiles->begin(), indexFiles->end());
    for (const auto& file : targets) {
        auto download = std::dynamic_pointer_cast<NBDownloadFile>(file);
        if (download && !download->newsgroup())
            download->setNewsgroup(newsgroup);
    }
}

double NBDownloadFileGroup::transferRate() const {
    double sum = 0;
    for (const auto& file : listFiles())
        sum += file ? file->transferRate() : 0;
    return sum;
}

int64_t NBDownloadFileGroup::bytesTotal() const {
    // bytesTransferred() starts from the same clearedBytes() value, so those bytes count as both
    // expected and fetched and the two sums stay comparable.
    int64_t sum = clearedBytes();
    for (const auto& file : listFiles())
        sum += file ? file->bytesTotal() : 0;
    return sum;
}

int64_t NBDownloadFileGroup::bytesTransferred() const {
    int64_t sum = clearedBytes();
    for (const auto& file : listFiles())
        sum += file ? file->bytesTransferred() : 0;
    return sum;
}

// Finished means that nothing is left to do, not that all went well: each list file may be
// finished, cancelled or failed. A group without list files that isn't running also counts as
// finished.
bool NBDownloadFileGroup::isFinished() const {
    if (isRunning())
        return false;
    for (const auto& file : listFiles()) {
        if (file && !file->isFinished() && !file->isCancelled() && !file->error())
            return false;
    }
    // Asking has a side effect: the group's progress is brought to 1, because cancelled or failed
    // files may have left it short.
    if (progress() != 1)
        const_cast<NBDownloadFileGroup*>(this)->setProgress(1);
    return true;
}

bool NBDownloadFileGroup::isPaused() const {
    const auto list = listFiles();
    // std::all_of is true for an empty range, so without this test an empty group would report
    // itself as paused.
    if (list.empty())
        return false;
    return std::all_of(list.begin(), list.end(), [](const auto& f) { return f && f->isPaused(); });
}

// One running file is enough. The group's own running state is asked last, so a group can be
// running while none of its files is.
bool NBDownloadFileGroup::isRunning() const {
    for (const auto& file : listFiles()) {
        if (file && file->isRunning())
            return true;
    }
    return NBTransferObject::isRunning();
}
