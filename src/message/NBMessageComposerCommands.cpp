// SPDX-License-Identifier: MIT
// The compose window's menus, toolbar and keys: each command is an Action
// sent to the composer through its own responder chain and validated there,
// so Send stays disabled until a newsgroup is named.
#include "NBMessageComposerController.h"

#include "ActionItems.h"
#include "CommandTable.h"
#include "LocalizedStrings.h"
#include "NBAppPrefKeys.h"
#include "NBMessageEditorView.h"
#include "TextFinder.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>

namespace {

// Connects command names to the composer's methods. buildCommands() fills the menu bar and toolbar
// from one command table; after that a command passes three gates: implements() claims it,
// validate() enables it and sets its mark, and perform() carries it out. The three share nothing
// but the action's name, so a new command has to be considered in each. Commands for the body go
// to m_editorView, while plain editing commands go to whichever field has the focus.
QString loc(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

// validate() enables these names by the type of the focused widget, and perform() passes them on
// through editingSlot(). The names in both places have to match, as the last arm there stands for
// "selectAll:" without testing for it.
const char* const kTextEditing[] = {"undo:", "redo:", "cut:", "copy:", "paste:", "selectAll:"};

// The slot of a text field or text view that carries out an editing command.
const char* editingSlot(const std::string& action) {
    return action == "undo:"    ? "undo"
           : action == "redo:"  ? "redo"
           : action == "cut:"   ? "cut"
           : action == "copy:"  ? "copy"
           : action == "paste:" ? "paste"
                                : "selectAll";
}

} // namespace

void NBMessageComposerController::buildCommands() {
    // The chain starts at the composer itself, not at the focused widget; the focus is looked at
    // later, in validate() and perform().
    m_chain.setFirstResponderProvider([this] { return static_cast<Responder*>(this); });
    m_actionItems = new ActionItems(m_chain, this);
    CommandTable::buildMenuBar(*menuBar(), CommandTable::ComposerWindow, *m_actionItems);
    auto* toolbar = addToolBar(loc("Composer"));
    toolbar->setObjectName(QStringLiteral("composerToolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    CommandTable::fillToolBar(*toolbar, CommandTable::ComposerWindow, *m_actionItems);
    m_actionItems->attachToolBar(toolbar);
    // Send follows the newsgroups field at once, not only on the timer.
    QPointer<QToolBar> guard(toolbar);
    // The connection lasts as long as the composer and its field, while the toolbar could be
    // deleted sooner, so the lambda watches it through a QPointer.
    connect(m_groupsField, &QLineEdit::textChanged, this, [this, guard] {
        if (guard)
            m_actionItems->validateToolBar(guard);
    });
}

// An unknown name gives a null command and so false; a known one must also stand in the menu bar
// of the composer window.
bool NBMessageComposerController::implements(Action action) const {
    const CommandTable::Command* command = CommandTable::command(action.name());
    return command && CommandTable::inMenuBar(*command, CommandTable::ComposerWindow);
}

// Each branch returns its own answer, and a name that no branch claims reaches the final true. A
// new command is therefore enabled at all times until it gets a condition here.
bool NBMessageComposerController::validate(Action action, ActionValidation& item) {
    const std::string& name = action.name();
    if (name == "sendMessage:")
        return isSendEnabled();
    if (name == "makePlainText:")
        return m_isRichText;
    if (name == "setTextEncoding:") {
        // The item's tag is an encoding number, so the mark follows m_encoding, also after the
        // encoding sheet has changed it.
        item.state = item.tag == m_encoding ? ActionValidation::State::On : ActionValidation::State::Off;
        return true;
    }
    if (name == "unscrambleText:" || name == "toggleBold:" || name == "toggleItalic:" ||
        name == "toggleUnderline:") {
        // Only the body takes these; the header fields are plain.
        QWidget* focus = focusWidget();
        // The focus may be on the editor or on a widget inside it; both count as the body.
        const bool inEditor = focus && (focus == m_editorView || m_editorView->isAncestorOf(focus));
        if (name != "unscrambleText:" && inEditor) {
            const QTextCharFormat f = m_editorView->currentCharFormat();
            // A weight above Normal counts as bold, DemiBold included. toggleFormat() makes the
            // same test, so a marked item is one that the next toggle turns off.
            const bool on = name == "toggleBold:"     ? f.fontWeight() > QFont::Normal
                            : name == "toggleItalic:" ? f.fontItalic()
                                                      : f.fontUnderline();
            item.state = on ? ActionValidation::State::On : ActionValidation::State::Off;
        }
        return inEditor;
    }
    if (name == "pasteAsQuotation:") {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        // The clipboard may have no data object at all, so the pointer is tested before its text.
        return data && data->hasText();
    }
    // Find works on the body, whichever field has the focus.
    if (name == "findNext:" || name == "findPrevious:")
        return TextFinder::sharedInstance().validateFindPreviousNext();
    if (name == "takeFindStringFromSelection:" || name == "jumpToSelection:")
        return m_editorView->textCursor().hasSelection();
    for (const char* editing : kTextEditing)
        if (name == editing) {
            QWidget* focus = focusWidget();
            // qobject_cast gives null for a null pointer too, so with no focus, or with the focus
            // on a popup, the editing commands are disabled.
            return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus);
        }
    return true;
}

void NBMessageComposerController::perform(Action action, void* sender) {
    const std::string& name = action.name();
    if (name == "setTextEncoding:") {
        // The Text Encoding item carries the encoding's number.
        const auto* item = static_cast<const QAction*>(sender);
        // No sender, or data that does not read as a number, gives 0, and the encoding then stays
        // as it is. The cast above is unchecked, so a sender of this command must be a QAction.
        if (const uint64_t encoding = item ? item->data().toULongLong() : 0)
            setTextEncoding(encoding);
    } else if (name == "sendMessage:") {
        sendMessage();
    } else if (name == "saveAsDraft:") {
        saveAsDraft();
    } else if (name == "addAttachment:") {
        addAttachment();
    } else if (name == "performClose:") {
        close();
    } else if (name == "pasteAsQuotation:") {
        pasteAsQuotation();
    } else if (name == "makePlainText:") {
        makePlainText();
    } else if (name == "increaseQuoteLevel:") {
        increaseQuoteLevel();
    } else if (name == "decreaseQuoteLevel:") {
        decreaseQuoteLevel();
    } else if (name == "unscrambleText:") {
        unscrambleText();
    } else if (name == "toggleBold:" || name == "toggleItalic:" || name == "toggleUnderline:") {
        toggleFormat(action);
    } else if (name == "focusSearchField") {
        m_editorView->orderFrontFindPanel();
    } else if (name == "findNext:") {
        m_editorView->findNext();
    } else if (name == "findPrevious:") {
        m_editorView->findPrevious();
    } else if (name == "takeFindStringFromSelection:") {
        m_editorView->takeFindStringFromSelection();
    } else if (name == "jumpToSelection:") {
        m_editorView->jumpToSelection();
    } else {
        // QLineEdit and QTextEdit have slots of the same names but no common base class declaring
        // them, so the slot is called by name. A misspelt name would show up only at run time.
        if (QWidget* focus = focusWidget(); focus && isAncestorOf(focus))
            QMetaObject::invokeMethod(focus, editingSlot(name));
    }
}

// Only the property set in `change` is merged into the editor's format, so making text italic
// leaves its font, size and weight alone. Merging `current` back instead would spread all its
// properties.
void NBMessageComposerController::toggleFormat(Action action) {
    const QTextCharFormat current = m_editorView->currentCharFormat();
    QTextCharFormat change;
    if (action == Action::named("toggleBold:"))
        change.setFontWeight(current.fontWeight() > QFont::Normal ? QFont::Normal : QFont::Bold);
    else if (action == Action::named("toggleItalic:"))
        change.setFontItalic(!current.fontItalic());
    else
        change.setFontUnderline(!current.fontUnderline());
    m_editorView->mergeCurrentCharFormat(change);
}

// A chooser in the context takes the place of the file dialog. Either way a cancelled choice
// leaves `paths` empty and attaches nothing.
void NBMessageComposerController::addAttachment() {
    std::vector<std::string> paths;
    if (m_context.chooseAttachments) {
        paths = m_context.chooseAttachments(this);
    } else {
        const QStringList chosen = QFileDialog::getOpenFileNames(
            this, loc("Add Attachment"), QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
        for (const QString& path : chosen)
            paths.push_back(path.toStdString());
    }
    if (!paths.empty())
        attachFiles(paths);
}

// validate() allows this command wherever the focus is, so the focus is first moved to the body,
// where the quotation goes.
void NBMessageComposerController::pasteAsQuotation() {
    m_editorView->setFocus();
    m_editorView->pasteAsQuotation();
}

// Without defaults the checking is off. observeSettings() calls this once at opening and has it
// run again when the setting changes.
void NBMessageComposerController::followSpellingSetting() {
    const bool on =
        m_context.defaults && m_context.defaults->boolForKey(platform::NBPrefKeyCheckSpellingAsYouType);
    m_editorView->setContinuousSpellCheckingEnabled(on);
}
