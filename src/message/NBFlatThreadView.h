// SPDX-License-Identifier: MIT
// A whole thread as one scrolling page: one article view per article,
// stacked in load order, each under a 30-point band with its subject and
// beside a 160-point column with its poster and date; rows alternate two
// tints. Hovering over an article shows a reply button in its column.
//
// It loads the thread itself with one load operation over the articles (run
// at once when all are in the article cache, else queued): every article
// goes into its own article view, made on the main thread before the load
// starts, and joins the stack on the main thread when it ends. Setting
// another thread cancels the previous load, and articles of a superseded
// load never join the new stack. An article that fails is stacked with its
// error and not marked read.
//
// Main thread; owned by its parent widget (the pane's scroll area).
#pragma once

#include "NBMessageThread.h"
#include "NBRef.h"
#include "NBStyledText.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class NBMessageLoadOperation;
class NBMessageView;
class NBNetworkOperation;
class NBServer;
class QPrinter;
class QScrollArea;
class QToolButton;

class NBFlatThreadView : public QWidget {
public:
    static constexpr double kBandHeight = 30;
    static constexpr double kColumnWidth = 160;
    static constexpr double kMinimumArticleHeight = 48;

    using OperationQueuer =
        std::function<void(NBServer* server, const std::shared_ptr<NBNetworkOperation>& op)>;
    // Opens a reply to an article with its quoted text.
    using ReplyHandler =
        std::function<void(const NBRef<NBMessage>& message, const util::NBStyledText& reply)>;

    // tempParent: where the article views make their private folders.
    explicit NBFlatThreadView(QWidget* parent = nullptr, std::string tempParent = {});
    ~NBFlatThreadView() override;

    void setOperationQueuer(OperationQueuer queuer) { m_queuer = std::move(queuer); }
    void setReplyHandler(ReplyHandler handler) { m_replyHandler = std::move(handler); }

    const NBRef<NBMessageThread>& thread() const { return m_thread; }
    // Shows a thread and loads its articles; the same thread again does nothing.
    void setThread(const NBRef<NBMessageThread>& thread);
    uint64_t encoding() const { return m_encoding; }
    // Reloads the shown thread in the new encoding.
    void setEncoding(uint64_t encoding);

    // The stacked article views, top to bottom.
    const std::vector<NBMessageView*>& messageViews() const { return m_messageViews; }
    // What the band and left column above an article view show: its subject
    // and its poster's name, read in the view's encoding.
    std::string shownSubject(const NBMessageView& view) const;
    std::string shownPoster(const NBMessageView& view) const;
    const std::shared_ptr<NBMessageLoadOperation>& loadOperation() const { return m_loadOperation; }
    // The article view whose row is under the mouse; the reply button answers it.
    NBMessageView* replyMessageView() const { return m_replyMessageView; }
    QToolButton* replyButton() const { return m_replyButton; }
    // Hovering at a point of this view (the rows span the whole width).
    void hoverAt(const QPointF& point);
    void replyButtonPressed();

    bool pageUp();
    bool pageDown();
    // Prints the articles' texts one after the other (no bands or columns).
    void print(QPrinter& printer) const;
    void layoutViews();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Loader;
    void clear();
    void load();
    void addMessageView(size_t index);
    void fit(NBMessageView& view) const;
    QScrollArea* scrollArea() const;
    std::string reencoded(const std::string& text) const;

    std::string m_tempParent;
    OperationQueuer m_queuer;
    ReplyHandler m_replyHandler;
    NBRef<NBMessageThread> m_thread;
    uint64_t m_encoding = 5;
    std::vector<NBMessageView*> m_pendingViews; // made for the running load, by article
    std::vector<NBMessageView*> m_messageViews;
    NBMessageView* m_replyMessageView = nullptr;
    QToolButton* m_replyButton = nullptr;
    std::shared_ptr<NBMessageLoadOperation> m_loadOperation;
    uint64_t m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    int m_fittedWidth = -1;
};
