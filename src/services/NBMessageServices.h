// SPDX-License-Identifier: MIT
// What the item list and the shell use of message viewing and composing: the
// message pane under the item list (what it shows, raw text and full
// headers, reply texts, paging), message windows and compose windows. The
// message library implements it; tests hand in a fake. Main thread only.
//
// When an article finished loading the message view posts
// kMessageReadNotification on the default notification center with the
// NBMessage as object; the item list marks it read.
#pragma once

#include "NBDatabaseObject.h"
#include "NBDatabaseObjectID.h"
#include "NBFile.h"
#include "NBMessage.h"
#include "NBMessageThread.h"
#include "NBRef.h"
#include "NBStyledText.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ActionItems;
class NBItemListServices;
class NBNewsgroup;
class NBServer;
class NBSourceListNodeServices;
class QMenu;
class QWidget;
class ResponderChain;

class NBMessageServices {
public:
    static constexpr const char* kMessageReadNotification = "NBMessageReadNotification";

    virtual ~NBMessageServices() = default;

    // The message pane.
    virtual QWidget* messagePaneView() = 0;
    virtual void setEncoding(uint64_t stringEncoding) = 0;
    // Overrides the article's own charset and reloads.
    virtual void forceEncoding(uint64_t stringEncoding) = 0;
    // Stops the running article load.
    virtual void cancelLoading() = 0;
    // The article shown; none shows nothing.
    virtual NBRef<NBMessage> currentMessage() const = 0;
    virtual void setCurrentMessage(const NBRef<NBMessage>& message) = 0;
    virtual NBRef<NBMessageThread> thread() const = 0;
    virtual void setThread(const NBRef<NBMessageThread>& thread) = 0;
    // The article the pane is on.
    virtual NBRef<NBMessage> selectedMessage() const = 0;
    // Loads (cache first, then the network) and shows one article.
    virtual void showMessage(const NBRef<NBMessage>& message) = 0;
    // Shows a thread's overview.
    virtual void showThread(const NBRef<NBMessageThread>& thread) = 0;
    // Shows a text file's contents.
    virtual void showFile(const NBRef<NBFile>& file) = 0;
    // Redraws read marks.
    virtual void readStatusUpdated() = 0;
    virtual bool canPrint() const = 0;
    virtual void print() = 0;
    virtual bool showRawText() const = 0;
    virtual void setShowRawText(bool raw) = 0;
    virtual bool showFullHeaders() const = 0;
    virtual void setShowFullHeaders(bool full) = 0;
    // ROT13 on the selection or the whole body of the shown article.
    virtual void unscrambleText() {}
    // The window's responder chain for the article's keys (the space bar) and
    // the commands of its contextual menu (neither owned).
    virtual void setCommands(ResponderChain* chain, QMenu* contextualMenu, ActionItems* items) {
        (void)chain;
        (void)contextualMenu;
        (void)items;
    }
    // mailto: URLs for a private reply or a forward, or none.
    virtual std::optional<std::string> replyEmailMessage() const = 0;
    virtual std::optional<std::string> forwardEmailMessage() const = 0;
    // The quote text for a reply, or none.
    virtual std::optional<util::NBStyledText> replyText() const = 0;
    // Pages the shown article down (up with shift); false when nothing could page.
    virtual bool spaceKeyPressed(bool shift) = 0;

    // Windows. Each window controller owns itself and goes when its window closes.
    virtual void openMessageWindow(const std::vector<NBRef<NBDatabaseObjectID>>& items,
                                   NBItemListServices* itemList, const NBRef<NBDatabaseObjectID>& shown) = 0;
    virtual void openMessageWindowForMessageID(const std::string& messageID, NBServer* server) = 0;
    virtual void openMessageWindowForArticleNumber(int64_t number,
                                                   const std::shared_ptr<NBNewsgroup>& group) = 0;
    // A compose window replying to item (none: a new article), posting to the
    // groups, with the sidebar node's settings and the quote text.
    virtual void openComposer(const NBRef<NBDatabaseObject>& item,
                              const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                              NBSourceListNodeServices* node,
                              const std::optional<util::NBStyledText>& quotation) = 0;
    // True when no compose window has unsaved changes, else asks the user.
    virtual bool confirmQuit() = 0;
};
