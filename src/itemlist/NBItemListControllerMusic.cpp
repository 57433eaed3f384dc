// SPDX-License-Identifier: MIT
// Music played from the item list: a music file's play button starts the
// pane's one player, fed from the file on disk when it was downloaded, else
// from a streaming download at priority 3 into the group's cache folder; the
// playing row shows a scrubber that follows the player and seeks on a click.
// One row plays at a time. The picture actions of the grid and the viewer are
// dispatched here too.
#include "NBItemListController.h"

#include "Log.h"
#include "NBDownloadFile.h"
#include "NBEngine.h"
#include "NBFile.h"
#include "NBFileDownloadObserver.h"
#include "NBFileDownloadOperation.h"
#include "NBAppPrefKeys.h"
#include "NBItemListFileSubrow.h"
#include "NBMPRISPlayers.h"
#include "NBMessageDatabase.h"
#include "NBMusicPlayer.h"
#include "NBNewsgroup.h"
#include "NBQtAudioSink.h"
#include "NBServerNetwork.h"
#include "RunLoop.h"
#include "Timer.h"
#include "UserDefaults.h"
#include "ZCLayerListView.h"
#include "ZCScrubberLayer.h"

#include <atomic>
#include <fstream>

namespace {

constexpr uint64_t kMusicDownloadPriority = 3;

// Feeds the player from the streaming download, on the download's worker
// thread; only the operation that reported its file name feeds it.
class MusicFeed : public NBFileDownloadObserver {
public:
    explicit MusicFeed(std::shared_ptr<NBMusicPlayer> player) : m_player(std::move(player)) {}

    // The stream takes over the player here, once its file name is known, and not when it is
    // queued. The size is clamped at 0 because a negative value cast to unsigned would become
    // enormous.
    void fileDownloadOperationDidReceiveFilename(NBFileDownloadOperation& op, const std::string&) override {
        m_current.store(&op);
        if (auto file = op.file())
            m_player->setBytesTotal(static_cast<uint64_t>(std::max<int64_t>(0, file->bytesTotal())));
        m_player->start();
    }
    void fileDownloadOperationDidReceiveMessageData(NBFileDownloadOperation& op, const uint8_t* bytes,
                                                    int32_t length) override {
        // Data is dropped when its operation is being cancelled or is no longer the current one,
        // so a stopped row cannot mix bytes into the next track. The length test also keeps a
        // negative value out of the cast to size_t.
        if (op.operationStatus() == NBOperationStatus::Cancelling || m_current.load() != &op || length <= 0)
            return;
        m_player->addBytes(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    }
    void fileDownloadOperationDidFinish(NBFileDownloadOperation& op, NNTPErr result) override {
        // Test and clear happen in one atomic step, so a forget() on the main thread cannot slip
        // in between. The exchange overwrites its first argument on failure, hence the local copy.
        NBFileDownloadOperation* expected = &op;
        if (!m_current.compare_exchange_strong(expected, nullptr))
            return;
        // The size known before was the articles' estimate; a whole download
        // gives the real one, so the scrubber ends full and seeks land right.
        if (result == NNTPErrNone)
            m_player->setBytesTotal(m_player->bytesReceived());
        // Reached for a failed download too: the player is told that no more bytes will come, and
        // the estimated total stays in place.
        m_player->finishLoading();
    }
    // The row stopped: its stream no longer feeds the player, and is cancelled.
    void forget() {
        // Cleared before the cancel, so data and finish callbacks still arriving from the old
        // operation fail their comparison with the current one.
        m_current.store(nullptr);
        if (auto op = m_stream.lock())
            op->cancel();
        m_stream.reset();
    }
    // Called on the main thread when the download is made, so that forget() can cancel it even
    // before any file name has arrived.
    void setStream(const std::shared_ptr<NBFileDownloadOperation>& op) { m_stream = op; }

private:
    // Weak, because the operation has this feed as its observer; a strong pointer back could keep
    // both alive.
    std::weak_ptr<NBFileDownloadOperation> m_stream; // main thread only
    std::shared_ptr<NBMusicPlayer> m_player;
    // Used as an identity only and never dereferenced. Written by the worker and the main thread,
    // therefore atomic.
    std::atomic<NBFileDownloadOperation*> m_current{nullptr};
};

// Returns what could be read, which may be less than asked: offset 90 and length 20 in a file of
// 100 bytes give 10 bytes. An unreadable file gives an empty string.
std::string readRange(const std::string& path, uint64_t offset, size_t length) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(length, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(length));
    // Cuts the buffer to the bytes actually read; otherwise the zero filling would be passed on as
    // music.
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    return bytes;
}

} // namespace

// Builds the player, its feed, the observers and the progress timer together on the first call;
// later calls return the same player.
NBMusicPlayer& NBItemListController::musicPlayer() {
    if (!m_musicPlayer) {
        // A sink maker, when set, takes the place of the Qt audio output.
        std::shared_ptr<NBAudioSink> sink =
            m_audioSinkMaker ? m_audioSinkMaker()
                             : std::static_pointer_cast<NBAudioSink>(std::make_shared<NBQtAudioSink>());
        m_musicPlayer = std::make_shared<NBMusicPlayer>(std::move(sink));
        if (!m_otherPlayers)
            m_otherPlayers = std::make_shared<NBMPRISPlayers>();
        // Read at each start, on the feeding thread (the defaults are thread-safe).
        m_musicPlayer->setOtherPlayers(m_otherPlayers, [defaults = &m_defaults] {
            return defaults->boolForKey(platform::NBPrefKeyShouldPauseITunesWhenPlaying);
        });
        m_musicObserver = std::make_shared<MusicFeed>(m_musicPlayer);
        // The player tells on the feeding thread; rows change on the main thread.
        const platform::MainThreadProxy main(m_engine.runLoop());
        std::weak_ptr<bool> alive = m_alive;
        // Wraps a call so that it runs on the main loop. The weak pointer is tested when the call
        // runs, not when it is posted, because the pane may go away in between.
        auto onMain = [this, main, alive](std::function<void()> call) {
            main.post([alive, call = std::move(call)] {
                if (alive.lock())
                    call();
            });
        };
        for (const char* key : {"bytesParsed", "bytesPlayed"})
            m_musicTokens.push_back(m_musicPlayer->addObserver(
                key, "MusicPlayerProgressUpdated", platform::KeyValueObservingOptions::New,
                [onMain, this](const platform::KeyValueChange&, const std::string&) {
                    onMain([this] { updatePlayingRow(); });
                }));
        m_musicTokens.push_back(m_musicPlayer->addObserver(
            "isPlaying", "MusicPlayerIsPlayingChanged", platform::KeyValueObservingOptions::New,
            [onMain, this](const platform::KeyValueChange&, const std::string&) {
                onMain([this] {
                    // Playback that ends by itself clears its row here. The state is read again
                    // instead of being taken from the notice, as it may have changed before the
                    // call reached the main thread.
                    if (m_musicPlayer && !m_musicPlayer->isPlaying() && m_playingRow)
                        setMusicPlaying(false, m_playingRow);
                });
            }));
        // The device's progress is followed a few times a second.
        m_musicTimer = m_engine.runLoop().scheduledTimer(0.25, true, [this, alive](platform::Timer& timer) {
            if (!alive.lock()) {
                timer.invalidate(); // the pane is gone
                return;
            }
            // The timer keeps repeating every quarter second once made, but asks nothing of the
            // player while no row is playing.
            if (m_musicPlayer && m_playingRow)
                m_musicPlayer->update();
        });
    }
    return *m_musicPlayer;
}

void NBItemListController::setMusicPlaying(bool on, const std::shared_ptr<NBItemListFileSubrow>& row) {
    // A row already in the wanted state is left alone, so repeated requests, such as a user's stop
    // followed by the player's own notice, do no harm.
    if (!row || row->isPlaying() == on)
        return;
    musicPlayer(); // made with its feed on first use
    auto* feed = static_cast<MusicFeed*>(m_musicObserver.get());
    if (on) {
        // The old track is taken down completely before the new one begins: player reset, old row
        // switched off, old stream forgotten. playMusicFile then finds a player and a feed without
        // leftovers.
        m_musicPlayer->reset();
        if (m_playingRow) {
            m_playingRow->setPlaying(false);
            m_playingRow.reset();
        }
        feed->forget();
        row->setPlaying(true);
        // Set before playMusicFile, which for a file on disk calls updatePlayingRow; that method
        // does nothing without a playing row.
        m_playingRow = row;
        NBRef<NBDatabaseObject> object = row->listItem() ? row->listItem()->objectid()->object() : nullptr;
        NBRef<NBFile> file(dynamic_cast<NBFile*>(object.get()));
        row->setMusicDownloadFile(file ? playMusicFile(file) : nullptr);
        return;
    }
    // Only the row that owns the playback stops the player. Switching off any other row changes
    // that row alone.
    if (row == m_playingRow && m_musicPlayer)
        m_musicPlayer->stop();
    row->setPlaying(false);
    if (row == m_playingRow) {
        feed->forget();
        m_playingRow.reset();
    }
}

// Returns the download item that the row keeps, or null when the item or its newsgroup is missing.
// The file's parts are loaded first, as the item is built from the file.
std::shared_ptr<NBDownloadFile> NBItemListController::playMusicFile(const NBRef<NBFile>& file) {
    loadFileParts({NBRef<NBDatabaseObject>(file.get())});
    std::shared_ptr<NBDownloadFile> item = NBDownloadFile::downloadFileWithFile(*file, m_encoding);
    const auto& group = file->objectid() ? file->objectid()->newsgroup() : nullptr;
    if (!item || !group)
        return nullptr;
    auto folder = m_engine.folders().cacheFolderForNewsgroup(group->name());
    // When the cache folder cannot be had, the item keeps the path it was made with.
    if (folder.ok())
        item->setPath(folder.path);
    NBMusicPlayer& player = musicPlayer();
    // A downloaded file is read whole and handed over in one piece, in the same order as a stream:
    // total, start, bytes, end. No operation is made, so there is nothing for forget() to cancel.
    if (const std::optional<std::string> path = downloadedPathOf(file->objectid())) {
        std::ifstream in(*path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The path is captured by value because the reader outlives this call and is used for
        // seeks later on.
        player.setReader(
            [p = *path](uint64_t offset, size_t length) { return readRange(p, offset, length); });
        player.setBytesTotal(bytes.size());
        player.start();
        player.addBytes(bytes.data(), bytes.size());
        player.finishLoading();
        updatePlayingRow();
        return item;
    }
    auto op = NBFileDownloadOperation::downloadOperationForFile(item);
    op->setObserver(std::static_pointer_cast<NBFileDownloadObserver>(
        std::static_pointer_cast<MusicFeed>(m_musicObserver)));
    op->storePriority(kMusicDownloadPriority);
    // Registered before queueing, so a stop straight after the start already finds the stream to
    // cancel.
    static_cast<MusicFeed*>(m_musicObserver.get())->setStream(op);
    // Seeks re-read what the stream has written so far.
    // Held weakly: the item holds its operation, which holds the player's feed.
    player.setReader([weak = std::weak_ptr<NBDownloadFile>(item)](uint64_t offset, size_t length) {
        // Path and name are joined at each read, so a name set on the item after this point is
        // picked up. Once the item is gone, the reader returns no bytes.
        auto file = weak.lock();
        return file ? readRange(file->path() + file->name(), offset, length) : std::string();
    });
    // A queue function, when set, replaces the engine's network. With neither that nor a server,
    // nothing is queued, yet the item is still returned.
    if (m_queueOperation)
        m_queueOperation(group->server(), op);
    else if (NBServer* server = group->server())
        m_engine.networkOf(server).queueOperation(op);
    return item;
}

void NBItemListController::musicRowPlayButtonPressed(ZCListRow& row) {
    // The shared pointer is fetched through the index path, since setMusicPlaying keeps the row.
    // If the path now leads to another row, the press is ignored.
    auto shared =
        std::dynamic_pointer_cast<NBItemListFileSubrow>(m_listView->rowAtIndexPath(row.indexPath()));
    if (!shared || shared.get() != &row)
        return;
    setMusicPlaying(!shared->isPlaying(), shared);
}

void NBItemListController::musicScrubberClicked(double offset) {
    if (!m_musicPlayer)
        return;
    // The offset is a fraction of the whole: 0.5 of 4000000 bytes seeks to byte 2000000.
    const auto target = static_cast<uint64_t>(offset * static_cast<double>(m_musicPlayer->bytesTotal()));
    const NBMusicPlayer::SeekResult result = m_musicPlayer->setPlayOffset(target);
    if (result != NBMusicPlayer::SeekResult::Done)
        platform::debugLogf("seek to %llu refused (%d)", static_cast<unsigned long long>(target),
                            static_cast<int>(result));
    // Runs after a refused seek as well, which puts the scrubber back on the position actually
    // playing.
    updatePlayingRow();
}

void NBItemListController::updatePlayingRow() {
    if (!m_playingRow || !m_musicPlayer || !m_playingRow->scrubber())
        return;
    // Until a size is known the total is 0, and the division below would have no meaning.
    const double total = static_cast<double>(m_musicPlayer->bytesTotal());
    if (total <= 0)
        return;
    // While the total is an estimate, more bytes may be parsed than it promised; 1050 of 1000 is
    // shown as 1.0.
    m_playingRow->scrubber()->setProgress(
        std::min(1.0, static_cast<double>(m_musicPlayer->bytesParsed()) / total));
    m_playingRow->scrubber()->setOffset(static_cast<double>(m_musicPlayer->bytesPlayed()) / total);
}

// ---- Actions

std::shared_ptr<NBItemListFileSubrow> NBItemListController::selectedMusicRow() const {
    const ZCIndexPathSet& selection = m_listView->selectionIndexPaths();
    if (selection.size() != 1)
        return nullptr;
    // Music file rows are the ones with a play button.
    auto row = std::dynamic_pointer_cast<NBItemListFileSubrow>(m_listView->rowAtIndexPath(selection.front()));
    return row && row->playButton() ? row : nullptr;
}

// Names the same five actions that performMediaAction handles; an action added to one has to be
// added to the other.
bool NBItemListController::implementsMediaAction(Action action) const {
    return action == Action::named("musicRowPlayButtonPressed:") ||
           action == Action::named("toggleMusicFilePlaying:") ||
           action == Action::named("musicScrubberClicked:") ||
           action == Action::named("imageViewerPrevious") || action == Action::named("imageViewerNext");
}

// True means that the action belongs here, even if nothing could be done, for instance without a
// selected music row. False leaves it to the caller.
bool NBItemListController::performMediaAction(Action action, void* sender) {
    if (action == Action::named("toggleMusicFilePlaying:")) {
        if (auto row = selectedMusicRow())
            setMusicPlaying(!row->isPlaying(), row);
        return true;
    }
    if (action == Action::named("musicRowPlayButtonPressed:")) {
        ZCListRow* row = nullptr;
        // The sender is a layer within the row, so the superlayers are climbed until a list row
        // turns up. It must have been passed as a Layer pointer, because the cast from void cannot
        // adjust the address.
        for (Layer* l = static_cast<Layer*>(sender); l && !row; l = l->superlayer())
            row = dynamic_cast<ZCListRow*>(l);
        if (row)
            musicRowPlayButtonPressed(*row);
        return true;
    }
    if (action == Action::named("musicScrubberClicked:")) {
        if (auto* scrubber = dynamic_cast<ZCScrubberLayer*>(static_cast<Layer*>(sender)))
            musicScrubberClicked(scrubber->offset());
        return true;
    }
    if (action == Action::named("imageViewerPrevious")) {
        imageViewerPrevious();
        return true;
    }
    if (action == Action::named("imageViewerNext")) {
        imageViewerNext();
        return true;
    }
    return false;
}
