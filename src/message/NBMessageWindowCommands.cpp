// SPDX-License-Identifier: MIT
// The message window's toolbar, menu bar and keys: each command is an Action
// sent to the window through its own responder chain and validated by the
// window's rules (Previous and Next by position, Parent when the article has
// one, Full Headers not while raw text shows).
#include "NBMessageWindowController.h"

#include "ActionItems.h"
#include "CommandTable.h"
#include "FileDialogFolders.h"
#include "LocalizedStrings.h"
#include "NBMessageView.h"
#include "NBMessageViewController.h"

#include <QAction>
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

// Builds the window's menus, toolbar and keys, and carries out what they send. buildCommands names
// the window as first responder and makes the context menu, menu bar, toolbar and Escape key from
// one ActionItems object. For each action the window is then asked three things: implements says
// whether it takes the action, validate sets the item's title and state and says whether it is
// enabled, and perform calls the method that does the work. All three go by the action's name, so
// a new command must be in the command table to be accepted and needs its own branch in perform.
QString loc(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

using WindowAction = NBMessageWindowController::Action;

// The window's own rule for an action, where it has one.
std::optional<WindowAction> windowAction(const std::string& name) {
    // Maps selector names to the window's own enum. A name missing here gives nullopt, and
    // validate then falls through to its checks by name, so leaving an entry out loses that action
    // its rule in validateAction.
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
    // The window answers as first responder itself, so an action sent through this chain reaches
    // it whichever child widget holds the keyboard focus.
    m_chain.setFirstResponderProvider([this] { return static_cast<Responder*>(this); });
    m_actionItems = new ActionItems(m_chain, this);
    // Space in the article pages, then moves on (spacePressed:).
    m_pane->setCommands(&m_chain,
                        CommandTable::buildContextMenu(CommandTable::MessageText, *m_actionItems, this),
                        m_actionItems);
    CommandTable::buildMenuBar(*menuBar(), CommandTable::MessageWindow, *m_actionItems);
    m_toolBar = addToolBar(loc("Message"));
    m_toolBar->setObjectName(QStringLiteral("messageWindowToolbar"));
    m_toolBar->setMovable(false);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    CommandTable::fillToolBar(*m_toolBar, CommandTable::MessageWindow, *m_actionItems);
    m_actionItems->attachToolBar(m_toolBar);
    // Escape closes the window as Close Window does.
    QAction* escape = m_actionItems->makeAction(::Action::named("performClose:"), loc("Close Window"), this,
                                                QKeySequence(Qt::Key_Escape));
    // Qt only honours an action's shortcut once the action belongs to a widget, so it is added to
    // the window below. With window context the key then works from any focused child.
    escape->setShortcutContext(Qt::WindowShortcut);
    addAction(escape);
}

// The space key's action is accepted by name, before the table is asked. Any other action must be
// known to the command table and belong to the message window's menu bar; an unknown name gives a
// null command and is refused.
bool NBMessageWindowController::implements(::Action action) const {
    const std::string& name = action.name();
    if (name == "spacePressed:")
        return true;
    const CommandTable::Command* command = CommandTable::command(name);
    return command && CommandTable::inMenuBar(*command, CommandTable::MessageWindow);
}

bool NBMessageWindowController::validate(::Action action, ActionValidation& item) {
    const std::string& name = action.name();
    if (auto own = windowAction(name)) {
        // menuTitle is empty except for the two Show/Hide toggles, so the other items keep the
        // title they already have.
        if (QString title = menuTitle(*own); !title.isEmpty())
            item.title = title;
        // validateAction would answer true for this one through its default case. Saving needs an
        // article with a cache to read from, so it is decided here: a thread, a file or an article
        // without a cache disables the item.
        if (*own == WindowAction::DownloadTo)
            return articleCache() != nullptr;
        return validateAction(*own);
    }
    if (name == "nextUnreadMessage:")
        return validateAction(WindowAction::NextMessage);
    if (name == "setTextEncoding:") {
        // The tag holds the encoding the item stands for, so the check mark sits on the item that
        // matches the pane's present encoding.
        item.state =
            item.tag == m_pane->encoding() ? ActionValidation::State::On : ActionValidation::State::Off;
        return static_cast<bool>(m_pane->currentMessage());
    }
    if (name == "printMessage:")
        return m_pane->canPrint();
    // Both act on the focused text widget. qobject_cast gives null for no focus as well as for
    // another kind of widget, and either disables the item.
    if (name == "copy:" || name == "selectAll:")
        return qobject_cast<QTextEdit*>(focusWidget()) != nullptr;
    return true;
}

void NBMessageWindowController::perform(::Action action, void* sender) {
    const std::string& name = action.name();
    if (name == "setTextEncoding:") {
        // The Text Encoding item carries the encoding's number.
        const auto* item = static_cast<const QAction*>(sender);
        // The sender has to be a QAction or null, because the cast is unchecked. A null sender, or
        // data that isn't a number, gives 0, and 0 leaves the encoding as it is.
        if (const uint64_t encoding = item ? item->data().toULongLong() : 0)
            setTextEncoding(encoding);
    } else if (name == "previousMessage:")
        previousMessage();
    else if (name == "nextMessage:")
        nextMessage();
    else if (name == "nextUnreadMessage:")
        nextUnreadMessage();
    else if (name == "parentMessage:")
        parentMessage();
    else if (name == "spacePressed:") {
        // The action carries no modifiers, so they are read from the keyboard at this moment.
        // Shift is passed on to the pane's paging; Alt reverses the preference for going to the
        // next unread item.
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

// A path chooser, where one is set, replaces the dialog. The suggested name is the window title
// cut to 80 characters with each slash turned into a dash, since a slash would read as a folder:
// "a/b" becomes "a-b.txt".
void NBMessageWindowController::saveRawArticle() {
    std::optional<std::string> path;
    if (m_savePathChooser) {
        path = m_savePathChooser(this);
    } else {
        const QString chosen = QFileDialog::getSaveFileName(
            this, loc("Save Article As"),
            uiqt::fileDialogPath(QStandardPaths::DocumentsLocation,
                                 windowTitle().left(80).replace(QLatin1Char('/'), QLatin1Char('-')) +
                                     QStringLiteral(".txt")));
        // The dialog returns an empty string when cancelled; path then stays unset and nothing is
        // written.
        if (!chosen.isEmpty())
            path = chosen.toStdString();
    }
    if (path)
        downloadTo(*path);
}
