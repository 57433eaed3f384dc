// SPDX-License-Identifier: MIT
// The view that shows one article: a quoting text view whose text is built
// from the article decoder's callbacks (by its NBMessageContent, the
// decoder's client) and moved to the screen every 0.25 s of the main run
// loop. It shows the header block in the chosen detail, the body with quote
// levels, signatures in grey, links, inline pictures and file attachments,
// and answers the commands on a shown article (reply text, mail URLs, ROT13,
// paging, saving attachments, drags). When an article has loaded without
// error it posts "NBMessageReadNotification" (object: the NBMessage).
//
// Main thread. makeDecoder() gives the consumer for a load operation; the
// load may run on any thread. Links open only for http, https, news, nntp,
// nntps and mailto, through the opener (the desktop by default).
#pragma once

#include "NBMessage.h"
#include "NBMessageContent.h"
#include "NBRef.h"
#include "ObserverToken.h"
#include "QuotingTextView.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class ActionItems;
class NBMessageTempFolder;
class ResponderChain;
class QMenu;
class QMimeData;
class QTimer;

namespace platform {
class RunLoop;
class Timer;
class UserDefaults;
} // namespace platform

inline constexpr const char NBMessageReadNotification[] = "NBMessageReadNotification";

class NBMessageView : public QuotingTextView, private NBMessageContent::Listener {
    Q_OBJECT

public:
    static constexpr double kRefreshInterval = 0.25;
    static constexpr double kSpinnerDelay = 0.1;

    // tempParent: where the private folder of pictures and attachments is
    // made (the system's temporary folder when empty). Created in code
    // (the flat thread view, printing): no header block, no flush timer.
    explicit NBMessageView(QWidget* parent = nullptr, std::string tempParent = {},
                           bool createdInCode = false);
    ~NBMessageView() override;

    // A decoder reporting to this view, for one load operation.
    std::shared_ptr<NBMessageConsumer> makeDecoder() { return m_content->makeDecoder(); }
    const std::shared_ptr<NBMessageContent>& content() const { return m_content; }

    NBRef<NBMessage> currentMessage() const { return m_content->currentMessage(); }
    void setCurrentMessage(NBRef<NBMessage> message);
    uint64_t encoding() const { return m_content->encoding(); }
    void setEncoding(uint64_t encoding) { m_content->setEncoding(encoding); }
    void forceEncoding(uint64_t encoding) { m_content->forceEncoding(encoding); }
    const std::string& cachePath() const { return m_cachePath; }
    void setCachePath(std::string path) { m_cachePath = std::move(path); }
    void showLoadingIndicator(bool show);
    bool isShowingLoadingIndicator() const;

    // Pending text to the screen.
    void startUpdateTimer();
    void stopUpdating();
    void doUpdate();
    bool isUpdating() const { return static_cast<bool>(m_refreshTimer); }

    // Display modes, shown again without a new load.
    bool showRawText() const { return m_content->showRawText(); }
    void setShowRawText(bool show);
    bool showFullHeaders() const { return m_content->showFullHeaders(); }
    void setShowFullHeaders(bool show);
    void redisplay();
    void setMessageFont(const util::NBTextFont& font);
    void setErrorText(const std::string& text);
    int32_t headersLength() const { return m_content->headersLength(); }
    std::pair<size_t, size_t> quotableRange() const override;

    // Commands.
    util::NBStyledText replyText();
    std::optional<std::string> replyEmailMessage() const;
    std::optional<std::string> forwardEmailMessage() const;
    void unscrambleText();
    bool pageUp();
    bool pageDown();
    bool hasAttachments() const;
    // Saves every named part into the folder (safe names, never outside it);
    // `ask` decides whether an existing file is replaced. The paths written.
    std::vector<std::string> saveMessageAttachmentsAtPath(const std::string& folder,
                                                          const std::function<bool(const std::string&)>& ask);
    // The file a drag of the attachment at a text index hands out; empty when none.
    std::string draggedFileAt(size_t index) const;
    // What dragging the attachment or link at a point of the viewport hands
    // out (the file's URL, or the link's URL and text); none over anything
    // else, and none for a link that would never be opened.
    std::unique_ptr<QMimeData> dragDataAt(const QPoint& point) const;
    // Runs a drag of the data out of the view: a QDrag by default (tests
    // hand in their own).
    using DragStarter = std::function<void(std::unique_ptr<QMimeData>)>;
    void setDragStarter(DragStarter starter) { m_dragStarter = std::move(starter); }

    // Links: whether a click opened it (only the safe schemes are ever opened).
    bool openLink(const std::string& url);
    void setURLOpener(std::function<bool(const QUrl&)> opener) { m_urlOpener = std::move(opener); }
    // Where "spacePressed:" is sent; without one the space bar does nothing.
    void setResponderChain(ResponderChain* chain) { m_chain = chain; }
    // The commands of the view's contextual menu (not owned), shown with only
    // their enabled items; a link under the pointer adds Open Link and Copy Link.
    void setContextualMenu(QMenu* menu, ActionItems* items) {
        m_contextualMenu = menu;
        m_contextualMenuItems = items;
    }
    // The menu a right click at point would show; nullptr when it would be empty.
    std::unique_ptr<QMenu> contextualMenuAt(const QPoint& point);
    // Told, besides the notification, when an article has loaded without error.
    void setReadHandler(std::function<void(const NBRef<NBMessage>&)> handler) {
        m_readHandler = std::move(handler);
    }

protected:
    void didMirror() override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void messageContentDidStartLoad() override;
    void messageContentDidFinishLoad(int32_t result, std::vector<uint8_t> raw, uint64_t load) override;
    void readSettings();
    void installCells(const NBMessageContent::CellMap& cells);
    QString anchorAtPoint(const QPoint& point) const;

    std::shared_ptr<NBMessageTempFolder> m_folder;
    std::shared_ptr<NBMessageContent> m_content;
    std::string m_cachePath;
    std::shared_ptr<platform::Timer> m_refreshTimer;
    std::shared_ptr<platform::Timer> m_spinnerTimer;
    QWidget* m_spinner = nullptr;
    size_t m_urlScanLoc = 0;
    double m_headerColumn = 0;
    int32_t m_mirroredHeadersLength = 0;
    bool m_createdInCode = false;
    std::function<bool(const QUrl&)> m_urlOpener;
    ResponderChain* m_chain = nullptr;
    QMenu* m_contextualMenu = nullptr;
    ActionItems* m_contextualMenuItems = nullptr;
    std::function<void(const NBRef<NBMessage>&)> m_readHandler;
    QString m_pressedAnchor;
    DragStarter m_dragStarter;
    QPoint m_pressPoint;
    bool m_dragCandidate = false;
    std::vector<platform::ObserverToken> m_observers;
};
