// SPDX-License-Identifier: MIT
// The message window's toolbar, menu bar and keys: each command is an Action
// sent to the window through its own responder chain and validated by the
// window's rules (Previous and Next by position, Parent when the article has
// one, Full Headers not while raw text shows).
#include "NBMessageWindowController.h"

#include "ActionItems.h"
#include "LocalizedStrings.h"
#include "NBMessageView.h"
#include "NBMessageViewController.h"

#include <QApplication>
#include <QFileDialog>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>
#include <QTextEdit>
#include <QToolBar>

#include <optional>

namespace {

QString loc(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

struct Command {
    const char* action;
    const char* title;
    QKeySequence keys;
};

struct Menu {
    const char* title;
    std::vector<Command> commands; // an empty action is a separator
};

const std::vector<Menu>& menus() {
    static const std::vector<Menu> list = {
        {"&File",
         {{"downloadTo:", "Save Article As...", QKeySequence(Qt::CTRL | Qt::Key_S)},
          {"printMessage:", "Print...", QKeySequence(Qt::CTRL | Qt::Key_P)},
          {"", "", {}},
          {"performClose:", "Close Window", QKeySequence(Qt::CTRL | Qt::Key_W)}}},
        {"&Edit",
         {{"copy:", "Copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
          {"selectAll:", "Select All", QKeySequence(Qt::CTRL | Qt::Key_A)}}},
        {"&View",
         {{"toggleRawText:", "Show Raw Text", QKeySequence(Qt::CTRL | Qt::Key_U)},
          {"toggleFullHeadersShown:", "Show Full Headers", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H)}}},
        {"&Message",
         {{"previousMessage:", "Previous", QKeySequence(Qt::ALT | Qt::Key_Up)},
          {"nextMessage:", "Next", QKeySequence(Qt::ALT | Qt::Key_Down)},
          {"nextUnreadMessage:", "Next Unread", QKeySequence(Qt::ALT | Qt::Key_Right)},
          {"parentMessage:", "Parent", QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Up)},
          {"", "", {}},
          {"replyToMessage:", "Reply", QKeySequence(Qt::CTRL | Qt::Key_R)},
          {"replyToAllGroups:", "Reply to All Groups", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
          {"replyToSender:", "Reply to Sender", {}},
          {"forwardMessage:", "Forward", {}}}},
    };
    return list;
}

struct ToolbarItem {
    const char* action;
    const char* label;
    const char* icon; // of the desktop's icon theme
};

const std::vector<ToolbarItem>& toolbarItems() {
    static const std::vector<ToolbarItem> list = {
        {"previousMessage:", "Previous", "go-previous"},
        {"nextMessage:", "Next", "go-next"},
        {"nextUnreadMessage:", "Next Unread", "go-last"},
        {"parentMessage:", "Parent", "go-up"},
        {"", "", ""},
        {"replyToMessage:", "Reply", "mail-reply-sender"},
        {"replyToAllGroups:", "Reply to All Groups", "mail-reply-all"},
        {"", "", ""},
        {"downloadTo:", "Save", "document-save"},
        {"printMessage:", "Print", "document-print"},
    };
    return list;
}

using WindowAction = NBMessageWindowController::Action;

// The window's own rule for an action, where it has one.
std::optional<WindowAction> windowAction(const std::string& name) {
    static const std::pair<const char*, WindowAction> map[] = {
        {"previousMessage:", WindowAction::PreviousMessage},
        {"nextMessage:", WindowAction::NextMessage},
        {"parentMessage:", WindowAction::ParentMessage},
        {"toggleRawText:", WindowAction::ToggleRawText},
        {"toggleFullHeadersShown:", WindowAction::ToggleFullHeadersShown},
        {"replyToSender:", WindowAction::ReplyToSender},
        {"replyToMessage:", WindowAction::ReplyToMessage},
        {"replyToAllGroups:", WindowAction::ReplyToAllGroups},
        {"forwardMessage:", WindowAction::ForwardMessage},
        {"downloadTo:", WindowAction::DownloadTo},
    };
    for (const auto& [action, value] : map)
        if (name == action)
            return value;
    return std::nullopt;
}

} // namespace

void NBMessageWindowController::buildCommands() {
    m_chain.setFirstResponderProvider([this] { return static_cast<Responder*>(this); });
    m_actionItems = new ActionItems(m_chain, this);
    // Space in the article pages, then moves on (spacePressed:).
    m_pane->messageView().setResponderChain(&m_chain);
    for (const Menu& menu : menus()) {
        QMenu* shown = menuBar()->addMenu(loc(menu.title));
        for (const Command& command : menu.commands) {
            if (!*command.action) {
                shown->addSeparator();
                continue;
            }
            QAction* item = m_actionItems->makeAction(::Action::named(command.action), loc(command.title),
                                                      shown, command.keys);
            item->setShortcutContext(Qt::WindowShortcut);
            shown->addAction(item);
        }
        m_actionItems->attachMenu(shown);
    }
    m_toolBar = addToolBar(loc("Message"));
    m_toolBar->setObjectName(QStringLiteral("messageWindowToolbar"));
    m_toolBar->setMovable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (const ToolbarItem& entry : toolbarItems()) {
        if (!*entry.action) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* item = m_actionItems->makeAction(::Action::named(entry.action), loc(entry.label), m_toolBar);
        item->setIcon(QIcon::fromTheme(QString::fromLatin1(entry.icon)));
        m_toolBar->addAction(item);
    }
    m_actionItems->attachToolBar(m_toolBar);
    // Escape closes the window as Close Window does.
    QAction* escape = m_actionItems->makeAction(::Action::named("performClose:"), loc("Close Window"), this,
                                                QKeySequence(Qt::Key_Escape));
    escape->setShortcutContext(Qt::WindowShortcut);
    addAction(escape);
}

bool NBMessageWindowController::implements(::Action action) const {
    const std::string& name = action.name();
    if (name == "spacePressed:")
        return true;
    for (const Menu& menu : menus())
        for (const Command& command : menu.commands)
            if (*command.action && name == command.action)
                return true;
    return false;
}

bool NBMessageWindowController::validate(::Action action, ActionValidation& item) {
    const std::string& name = action.name();
    if (auto own = windowAction(name)) {
        if (QString title = menuTitle(*own); !title.isEmpty())
            item.title = title;
        if (*own == WindowAction::DownloadTo)
            return m_currentItemid && m_currentItemid->type() == NBDatabaseObjectID::Message;
        return validateAction(*own);
    }
    if (name == "nextUnreadMessage:")
        return validateAction(WindowAction::NextMessage);
    if (name == "printMessage:")
        return m_pane->canPrint();
    if (name == "copy:" || name == "selectAll:")
        return qobject_cast<QTextEdit*>(focusWidget()) != nullptr;
    return true;
}

void NBMessageWindowController::perform(::Action action, void*) {
    const std::string& name = action.name();
    if (name == "previousMessage:")
        previousMessage();
    else if (name == "nextMessage:")
        nextMessage();
    else if (name == "nextUnreadMessage:")
        nextUnreadMessage();
    else if (name == "parentMessage:")
        parentMessage();
    else if (name == "spacePressed:") {
        const Qt::KeyboardModifiers held = QGuiApplication::keyboardModifiers();
        spacePressed(held & Qt::ShiftModifier, held & Qt::AltModifier);
    } else if (name == "toggleRawText:")
        toggleRawText();
    else if (name == "toggleFullHeadersShown:")
        toggleFullHeadersShown();
    else if (name == "replyToMessage:")
        replyToMessage();
    else if (name == "replyToAllGroups:")
        replyToAllGroups();
    else if (name == "replyToSender:")
        replyToSender();
    else if (name == "forwardMessage:")
        forwardMessage();
    else if (name == "downloadTo:")
        saveRawArticle();
    else if (name == "printMessage:")
        m_pane->print();
    else if (name == "performClose:")
        close();
    else if (QWidget* focus = focusWidget(); focus && isAncestorOf(focus))
        QMetaObject::invokeMethod(focus, name == "copy:" ? "copy" : "selectAll");
}

void NBMessageWindowController::nextUnreadMessage() {
    if (auto id = objectidOfNextUnreadMessage())
        showItemid(id);
}

void NBMessageWindowController::saveRawArticle() {
    std::optional<std::string> path;
    if (m_savePathChooser) {
        path = m_savePathChooser(this);
    } else {
        const QString chosen = QFileDialog::getSaveFileName(
            this, loc("Save Article As"),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/") +
                windowTitle().left(80).replace(QLatin1Char('/'), QLatin1Char('-')) + QStringLiteral(".txt"));
        if (!chosen.isEmpty())
            path = chosen.toStdString();
    }
    if (path)
        downloadTo(*path);
}
