// SPDX-License-Identifier: MIT
#include "CommandTable.h"

#include "ActionItems.h"
#include "LocalizedStrings.h"
#include "StringEncoding.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <algorithm>
#include <map>
#include <optional>

namespace {

using CT = CommandTable;
using M = CommandTable::Menu;

// Holds one table of commands and builds from it the menu bars, context menus, toolbars and the
// encoding submenu. makeCommands fills the table once, on the first call of commands(), and the
// builders walk it, choosing entries by window or context bit masks and parting sections with
// separators. Items are made through ActionItems and carry their Action, so what they do and
// whether they are enabled is decided along the responder chain. Titles stay untranslated in the
// table and are localized as each item is built.
constexpr unsigned kMain = CT::MainWindow;
constexpr unsigned kMessage = CT::MessageWindow;
constexpr unsigned kComposer = CT::ComposerWindow;
constexpr unsigned kAll = kMain | kMessage | kComposer;
// Context bits, matched against a command's contexts; the window bits above select placements and
// toolbars instead.
constexpr unsigned kRows = CT::ItemRows;
constexpr unsigned kText = CT::MessageText;
constexpr unsigned kTransfers = CT::TransferRows;

QKeySequence key(QKeyCombination combination) {
    return QKeySequence(combination);
}

QString loc(const char* text) {
    return QString::fromStdString(platform::localizedString(text));
}

// The one list. Menus show their commands in this order; Quit answers
// from every window of the program. Undo and Redo take the desktop's keys.
std::vector<CT::Command> makeCommands() {
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    // Fields in order: action, title, keys, placements (window mask and menu), group, contexts,
    // toolbars, toolbar order, short label, icon name, submenu; those left off at the end keep
    // their defaults. Group numbers count per menu, and commands of one group must stand together,
    // since a separator falls at each change of number. In the message window File holds
    // downloadTo: (1), printMessage: (2) and performClose: (3), so three items with two
    // separators.
    return {
        // File
        {"openDocument:", "Open NZB...", {key(ctrl | Qt::Key_O)}, {{kMain, M::File}}, 0},
        {"upload:", "Upload Files...", {}, {{kMain, M::File}}, 0},
        {"sendMessage:",
         "Send",
         {key(ctrl | Qt::Key_Return)},
         {{kComposer, M::File}},
         0,
         0,
         kComposer,
         10,
         "",
         "mail-send"},
        {"saveAsDraft:",
         "Save as Draft",
         {key(ctrl | Qt::Key_S)},
         {{kComposer, M::File}},
         0,
         0,
         kComposer,
         11,
         "",
         "document-save"},
        {"addAttachment:",
         "Add Attachment...",
         {key(ctrlShift | Qt::Key_A)},
         {{kComposer, M::File}},
         0,
         0,
         kComposer,
         12,
         "Attach",
         "mail-attachment"},
        {"downloadTo:",
         "Download To...",
         {key(ctrl | Qt::Key_S)},
         {{kMain | kMessage, M::File}},
         1,
         kRows,
         kMessage,
         50,
         "Save",
         "document-save"},
        {"saveMessages:", "Save Articles...", {key(ctrlShift | Qt::Key_S)}, {{kMain, M::File}}, 1, kRows},
        {"saveAttachments:", "Save Attachments...", {}, {{kMain, M::File}}, 1, kRows | kText},
        {"exportSelectedFilesAsNZB:", "Export as NZB...", {}, {{kMain, M::File}}, 1, kRows},
        {"printMessage:",
         "Print...",
         {key(ctrl | Qt::Key_P)},
         {{kMain | kMessage, M::File}},
         2,
         0,
         kMessage,
         51,
         "Print",
         "document-print"},
        {"performClose:", "Close Window", {key(ctrl | Qt::Key_W)}, {{kAll, M::File}}, 3},
        {"terminate:", "Quit Nimbrel", {key(ctrl | Qt::Key_Q)}, {{kMain, M::File}}, 3},
        // Edit
        {"undo:", "Undo", QKeySequence::keyBindings(QKeySequence::Undo), {{kMain | kComposer, M::Edit}}, 0},
        {"redo:", "Redo", QKeySequence::keyBindings(QKeySequence::Redo), {{kMain | kComposer, M::Edit}}, 0},
        {"cut:", "Cut", {key(ctrl | Qt::Key_X)}, {{kMain | kComposer, M::Edit}}, 1},
        {"copy:", "Copy", {key(ctrl | Qt::Key_C)}, {{kAll, M::Edit}}, 1, kText},
        {"paste:", "Paste", {key(ctrl | Qt::Key_V)}, {{kMain | kComposer, M::Edit}}, 1},
        {"pasteAsQuotation:", "Paste as Quotation", {key(ctrlShift | Qt::Key_V)}, {{kComposer, M::Edit}}, 1},
        {"selectAll:", "Select All", {key(ctrl | Qt::Key_A)}, {{kAll, M::Edit}}, 1, kText},
        {"focusSearchField", "Find...", {key(ctrl | Qt::Key_F)}, {{kMain | kComposer, M::Edit}}, 2},
        {"findNext:",
         "Find Next",
         {key(Qt::Key_F3), key(ctrl | Qt::Key_G)},
         {{kMain | kComposer, M::Edit}},
         2},
        {"findPrevious:",
         "Find Previous",
         {key(Qt::ShiftModifier | Qt::Key_F3), key(ctrlShift | Qt::Key_G)},
         {{kMain | kComposer, M::Edit}},
         2},
        {"takeFindStringFromSelection:",
         "Use Selection for Find",
         {key(ctrl | Qt::Key_E)},
         {{kMain | kComposer, M::Edit}},
         2},
        {"jumpToSelection:", "Jump to Selection", {key(ctrl | Qt::Key_J)}, {{kMain | kComposer, M::Edit}}, 2},
        {"showPreferences:", "Preferences...", {key(ctrl | Qt::Key_Comma)}, {{kMain, M::Edit}}, 3},
        // View
        {"toggleReadItemsShown:", "Hide Read Messages", {}, {{kMain, M::View}}, 0},
        {"toggleMessagesThreaded:", "Unthread Messages", {}, {{kMain, M::View}}, 0},
        {"toggleFilesGrouped:", "Ungroup Files", {}, {{kMain, M::View}}, 0},
        {"toggleIncompleteFilesShown:", "Show Incomplete Files", {}, {{kMain, M::View}}, 0},
        {"toggleRawText:", "Show Raw Text", {key(ctrl | Qt::Key_U)}, {{kMain | kMessage, M::View}}, 1, kText},
        {"toggleFullHeadersShown:",
         "Show Full Headers",
         {key(ctrlShift | Qt::Key_H)},
         {{kMain | kMessage, M::View}},
         1,
         kText},
        {"showAllItemTypes:", "All Items", {key(ctrl | Qt::Key_1)}, {{kMain, M::View}}, 2},
        {"showFilesOnly:", "Files", {key(ctrl | Qt::Key_2)}, {{kMain, M::View}}, 2},
        {"showMessagesOnly:", "Messages", {key(ctrl | Qt::Key_3)}, {{kMain, M::View}}, 2},
        {"makeThumbnailsBigger:",
         "Bigger Thumbnails",
         {key(ctrl | Qt::Key_Plus), key(ctrl | Qt::Key_Equal)},
         {{kMain, M::View}},
         3},
        {"makeThumbnailsSmaller:", "Smaller Thumbnails", {key(ctrl | Qt::Key_Minus)}, {{kMain, M::View}}, 3},
        {"sliderSmallButtonPressed:", "Smallest Thumbnails", {}, {{kMain, M::View}}, 3},
        {"sliderLargeButtonPressed:", "Largest Thumbnails", {}, {{kMain, M::View}}, 3},
        {"setTextEncoding:",
         "Text Encoding",
         {},
         {{kMain | kMessage, M::View}, {kComposer, M::Format}},
         4,
         kText,
         0,
         0,
         "",
         "",
         CT::Submenu::TextEncodings},
        // Message
        {"previousMessage:",
         "Previous",
         {key(alt | Qt::Key_Up)},
         {{kMessage, M::Message}},
         0,
         0,
         kMessage,
         10,
         "",
         "go-previous"},
        {"nextMessage:",
         "Next",
         {key(alt | Qt::Key_Down)},
         {{kMessage, M::Message}},
         0,
         0,
         kMessage,
         11,
         "",
         "go-next"},
        {"nextUnreadMessage:",
         "Next Unread",
         {key(alt | Qt::Key_Right)},
         {{kMessage, M::Message}},
         0,
         0,
         kMessage,
         12,
         "",
         "go-last"},
        {"parentMessage:",
         "Parent",
         {key(Qt::AltModifier | Qt::ShiftModifier | Qt::Key_Up)},
         {{kMessage, M::Message}},
         0,
         0,
         kMessage,
         13,
         "",
         "go-up"},
        {"newMessage:",
         "New Message",
         {key(ctrl | Qt::Key_N)},
         {{kMain, M::Message}},
         1,
         0,
         kMain,
         20,
         "",
         "mail-message-new"},
        {"replyToMessage:",
         "Reply",
         {key(ctrl | Qt::Key_R)},
         {{kMain | kMessage, M::Message}},
         1,
         kRows | kText,
         kMain | kMessage,
         21,
         "",
         "mail-reply-sender"},
        {"replyToAllGroups:",
         "Reply to All Groups",
         {key(ctrlShift | Qt::Key_R)},
         {{kMain | kMessage, M::Message}},
         1,
         kRows,
         kMessage,
         22,
         "",
         "mail-reply-all"},
        {"replyToSender:", "Reply to Sender", {}, {{kMain | kMessage, M::Message}}, 1, kRows},
        {"forwardMessage:", "Forward", {}, {{kMain | kMessage, M::Message}}, 1, kRows},
        {"toggleSelectionRead:",
         "Mark as Read",
         {key(ctrl | Qt::Key_K)},
         {{kMain, M::Message}},
         2,
         kRows,
         kMain,
         30,
         "",
         "mail-mark-read"},
        {"markThreadAsRead:", "Mark Thread as Read", {}, {{kMain, M::Message}}, 2, kRows},
        {"markThreadBranchAsRead:", "Mark Branch as Read", {}, {{kMain, M::Message}}, 2, kRows},
        {"markAllRead:", "Mark All as Read", {key(ctrlShift | Qt::Key_K)}, {{kMain, M::Message}}, 2},
        {"download:",
         "Download",
         {key(ctrl | Qt::Key_D)},
         {{kMain, M::Message}},
         3,
         kRows,
         kMain,
         40,
         "",
         "go-down"},
        {"downloadNext:", "Download Next", {}, {{kMain, M::Message}}, 3, kRows},
        {"viewAsMessage:", "View as Message", {}, {{kMain, M::Message}}, 3, kRows},
        {"viewFullSize:", "View Full Size", {}, {{kMain, M::Message}}, 3, kRows},
        {"revealInFinder:", "Show in Folder", {}, {{kMain, M::Message}}, 3, kRows},
        {"toggleMusicFilePlaying:", "Play", {}, {{kMain, M::Message}}, 3, kRows},
        {"setColorForSelection:",
         "Colour Label",
         {},
         {{kMain, M::Message}},
         4,
         kRows,
         0,
         0,
         "",
         "",
         CT::Submenu::ColorLabels},
        {"ignoreSender:", "Ignore Sender...", {}, {{kMain, M::Message}}, 4, kRows},
        {"applyRulesToSelection:", "Apply Rules", {}, {{kMain, M::Message}}, 4, kRows},
        {"deleteSelection:", "Delete", {}, {{kMain, M::Message}}, 5, kRows | kTransfers},
        {"deleteThreadBranch:", "Delete Branch", {}, {{kMain, M::Message}}, 5, kRows},
        {"unscrambleText:",
         "ROT13",
         {},
         {{kMain, M::Message}, {kComposer, M::Format}},
         6,
         kText,
         kComposer,
         22},
        // Format
        {"toggleBold:", "Bold", {key(ctrl | Qt::Key_B)}, {{kComposer, M::Format}}, 0},
        {"toggleItalic:", "Italic", {key(ctrl | Qt::Key_I)}, {{kComposer, M::Format}}, 0},
        {"toggleUnderline:", "Underline", {key(ctrl | Qt::Key_U)}, {{kComposer, M::Format}}, 0},
        {"makePlainText:", "Make Plain Text", {key(ctrlShift | Qt::Key_T)}, {{kComposer, M::Format}}, 0},
        {"increaseQuoteLevel:",
         "Increase Quote Level",
         {key(ctrl | Qt::Key_BracketRight)},
         {{kComposer, M::Format}},
         1,
         0,
         kComposer,
         20,
         "Quote More",
         "format-indent-more"},
        {"decreaseQuoteLevel:",
         "Decrease Quote Level",
         {key(ctrl | Qt::Key_BracketLeft)},
         {{kComposer, M::Format}},
         1,
         0,
         kComposer,
         21,
         "Quote Less",
         "format-indent-less"},
        // Newsgroup
        {"getNewHeadersForSelectedNewsgroups:",
         "Get New Headers",
         {key(ctrlShift | Qt::Key_N)},
         {{kMain, M::Newsgroup}},
         0},
        {"getMoreHeadersForSelectedNewsgroups:", "Get More Headers", {}, {{kMain, M::Newsgroup}}, 0},
        {"getAllHeadersForSelectedNewsgroups:", "Get All Headers", {}, {{kMain, M::Newsgroup}}, 0},
        {"openSelectedNewsgroups:", "Subscribe to Selected Newsgroups", {}, {{kMain, M::Newsgroup}}, 1},
        {"connectToGroup:", "Go to Newsgroup...", {key(ctrl | Qt::Key_L)}, {{kMain, M::Newsgroup}}, 1},
        {"reloadNewsgroupList:", "Reload Newsgroup List", {}, {{kMain, M::Newsgroup}}, 2},
        {"checkForNewNewsgroups:", "Check for New Newsgroups", {}, {{kMain, M::Newsgroup}}, 2},
        // Transfers
        {"start:", "Start", {}, {{kMain, M::Transfers}}, 0, kTransfers},
        {"pause:", "Pause", {}, {{kMain, M::Transfers}}, 0, kTransfers},
        {"resume:", "Resume", {}, {{kMain, M::Transfers}}, 0, kTransfers},
        {"cancel:", "Cancel", {}, {{kMain, M::Transfers}}, 0, kTransfers},
        {"retryTransfers:", "Retry", {}, {{kMain, M::Transfers}}, 0, kTransfers},
        {"moveToTop:", "Move to Top", {}, {{kMain, M::Transfers}}, 1, kTransfers},
        {"moveToBottom:", "Move to Bottom", {}, {{kMain, M::Transfers}}, 1, kTransfers},
        {"showInFinder:", "Show in Folder", {}, {{kMain, M::Transfers}}, 2, kTransfers},
        {"pauseAllButtonPressed:", "Pause All", {}, {{kMain, M::Transfers}}, 3},
        {"resumeAllButtonPressed:", "Resume All", {}, {{kMain, M::Transfers}}, 3},
        {"clearButtonPressed:", "Clear List", {}, {{kMain, M::Transfers}}, 3},
    };
}

// The first placement whose mask covers the window wins, so a command shows at most once in a menu
// bar. For the action setTextEncoding: the composer bit misses the first mask (main and message)
// and matches the second, which gives Format.
const CT::Placement* placementIn(const CT::Command& command, unsigned window) {
    for (const CT::Placement& p : command.menus)
        if (p.windows & window)
            return &p;
    return nullptr;
}

// Serves menu bar, toolbar and context menu alike. The parent owns the item, and a toolbar as
// parent is also what validateItem goes by to set inToolBar.
QAction* makeItem(const CT::Command& command, ActionItems& items, QObject* parent, bool withKeys,
                  const QString& title) {
    QAction* item = items.makeAction(Action::named(command.action), title, parent);
    // Only menu bar items get keys. Qt treats one shortcut on two enabled actions of a window as
    // ambiguous and triggers neither, so the toolbar and context menu copies must stay without.
    if (withKeys && !command.keys.isEmpty()) {
        item->setShortcuts(command.keys);
        // Quit answers from every window, the preferences included.
        item->setShortcutContext(command.action == std::string_view("terminate:") ? Qt::ApplicationShortcut
                                                                                  : Qt::WindowShortcut);
    }
    // An empty string means no icon; the pointer itself is dereferenced and must not be null.
    if (*command.icon)
        item->setIcon(QIcon::fromTheme(QString::fromLatin1(command.icon)));
    return item;
}

// The item, or the submenu, that shows the command in a menu.
void addCommand(QMenu& menu, const CT::Command& command, ActionItems& items, bool withKeys) {
    // addMenu does not take ownership, so the submenu gets menu as its parent and is deleted with
    // it.
    if (command.submenu == CT::Submenu::TextEncodings)
        menu.addMenu(CT::buildTextEncodingMenu(command, items, &menu));
    else
        menu.addAction(makeItem(command, items, &menu, withKeys, CT::title(command)));
}

// The encodings' family ("Western", "Cyrillic"): a separator falls where it changes.
std::string_view familyOf(std::string_view name) {
    // Without " (" find gives npos and the whole name is the family; "Western (ISO Latin 1)" gives
    // "Western".
    return name.substr(0, name.find(" ("));
}

} // namespace

QMenu* CommandTable::buildTextEncodingMenu(const Command& command, ActionItems& items, QWidget* parent) {
    auto* menu = new QMenu(title(command), parent);
    // The submenu's own entry in the parent menu gets the same action as its items, so actionOf
    // finds the command for it too.
    ActionItems::setActionOf(menu->menuAction(), Action::named(command.action));
    // A view into the name of the encoding before, so the names have to stay alive from one turn
    // of the loop to the next.
    std::string_view family;
    for (platform::StringEncoding encoding : platform::availableStringEncodings()) {
        const std::string_view name = platform::localizedNameOfStringEncoding(encoding);
        // Compares neighbours only: a family whose encodings do not stand together in the list
        // gets a section for each run. The empty start value keeps a separator from coming first.
        if (!family.empty() && familyOf(name) != family)
            menu->addSeparator();
        family = familyOf(name);
        // The same action serves all encodings, and the items are checkable so that the current
        // one can be marked. The copy into a std::string gives loc a terminated text, which a view
        // does not promise.
        QAction* item = items.makeAction(Action::named(command.action), loc(std::string(name).c_str()), menu,
                                         QKeySequence(), true);
        // Tells the items apart: validateItem reads this number back with toULongLong and hands it
        // to the chain as tag.
        item->setData(QVariant::fromValue<qulonglong>(encoding));
        menu->addAction(item);
    }
    // Attached here so that it is validated when it opens, inside a context menu as well; a second
    // attachMenu from the parent menu does nothing.
    items.attachMenu(menu);
    return menu;
}

const std::vector<CommandTable::Command>& CommandTable::commands() {
    // Built once and const, so pointers to its entries, as command() returns and fillToolBar
    // collects, stay valid.
    static const std::vector<Command> list = makeCommands();
    return list;
}

// Linear search by the exact name, final colon included where there is one: "focusSearchField" has
// none. Null when no entry matches.
const CommandTable::Command* CommandTable::command(std::string_view action) {
    for (const Command& c : commands())
        if (action == c.action)
            return &c;
    return nullptr;
}

QString CommandTable::menuTitle(Menu menu) {
    // The marked letters differ from each other (F, E, V, M, o, N, T); Format uses its o because
    // File already has F.
    switch (menu) {
    case Menu::File:
        return loc("&File");
    case Menu::Edit:
        return loc("&Edit");
    case Menu::View:
        return loc("&View");
    case Menu::Message:
        return loc("&Message");
    case Menu::Format:
        return loc("F&ormat");
    case Menu::Newsgroup:
        return loc("&Newsgroup");
    case Menu::Transfers:
        return loc("&Transfers");
    }
    return QString();
}

QString CommandTable::title(const Command& command) {
    return loc(command.title);
}

bool CommandTable::inMenuBar(const Command& command, Window window) {
    return placementIn(command, window) != nullptr;
}

std::vector<std::pair<CommandTable::Menu, QMenu*>> CommandTable::buildMenuBar(QMenuBar& bar, Window window,
                                                                              ActionItems& items) {
    // A list rather than a map, since its order is the order of the menu bar and the caller gets
    // it back that way.
    std::vector<std::pair<Menu, QMenu*>> made;
    std::map<Menu, int> lastGroup;
    auto menuFor = [&](Menu id) {
        for (auto& [m, shown] : made)
            if (m == id)
                return shown;
        return static_cast<QMenu*>(nullptr);
    };
    // Menus first, in menu bar order, so that the bar reads File, Edit, View...
    for (Menu id :
         {Menu::File, Menu::Edit, Menu::View, Menu::Message, Menu::Format, Menu::Newsgroup, Menu::Transfers})
        for (const Command& c : commands())
            if (const Placement* p = placementIn(c, window); p && p->menu == id) {
                // One visible command is enough to create the menu, and the break stops the others
                // from adding it again. A menu without commands in this window is left out: the
                // composer gets File, Edit and Format.
                made.emplace_back(id, bar.addMenu(menuTitle(id)));
                break;
            }
    for (const Command& c : commands()) {
        const Placement* p = placementIn(c, window);
        if (!p)
            continue;
        // Found for each value listed in the loop above, as both passes ask placementIn. A new
        // Menu value must join that list too, because menu is dereferenced below.
        QMenu* menu = menuFor(p->menu);
        // The last group is remembered per menu, so commands of other menus in between cause no
        // separator, and the first command of a menu gets none.
        auto last = lastGroup.find(p->menu);
        if (last != lastGroup.end() && last->second != c.group)
            menu->addSeparator();
        lastGroup[p->menu] = c.group;
        addCommand(*menu, c, items, true);
    }
    // Only the top-level menus need this, as validateMenu attaches submenus itself.
    for (auto& [id, menu] : made)
        items.attachMenu(menu);
    return made;
}

QMenu* CommandTable::buildContextMenu(Context context, ActionItems& items, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // Menu and group together mark a section, since group numbers repeat between menus. In the
    // MessageText menu saveAttachments: (File, 1) and copy: (Edit, 1) follow each other and still
    // get a separator; by group alone they would run together.
    std::optional<std::pair<Menu, int>> last;
    for (const Command& c : commands()) {
        // Items come in table order: for TransferRows deleteSelection: is first, as its entry
        // stands before the Transfers ones, and the sections of groups 0, 1 and 2 follow.
        if (!(c.contexts & context))
            continue;
        // The first placement counts, whatever the window: unscrambleText: goes under Message, not
        // Format. A command with no menus is put with Message.
        const Menu m = c.menus.empty() ? Menu::Message : c.menus.front().menu;
        if (last && *last != std::make_pair(m, c.group))
            menu->addSeparator();
        last = std::make_pair(m, c.group);
        addCommand(*menu, c, items, false);
    }
    // Not attached here: the caller passes the menu to attachMenu or validateMenu if its items are
    // to be checked before it shows. Without a parent the caller also owns it.
    return menu;
}

void CommandTable::fillToolBar(QToolBar& toolBar, Window window, ActionItems& items) {
    std::vector<const Command*> shown;
    for (const Command& c : commands())
        if (c.toolbars & window)
            shown.push_back(&c);
    // Toolbar order is separate from table order: for the composer unscrambleText: (22) stands in
    // the table before increaseQuoteLevel: (20) but has to come last. Equal numbers would keep the
    // table's order, as the sort is stable.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const Command* a, const Command* b) { return a->toolbarOrder < b->toolbarOrder; });
    std::optional<int> tens;
    for (const Command* c : shown) {
        // The order divided by ten is the section. The main window has 20, 21, 30 and 40, so
        // sections 2, 3 and 4 with two separators.
        if (tens && *tens != c->toolbarOrder / 10)
            toolBar.addSeparator();
        tens = c->toolbarOrder / 10;
        // A short label replaces the title where there is one, as "Attach" does for "Add
        // Attachment...". Neither pointer may be null, since an empty label is told by its first
        // character.
        toolBar.addAction(makeItem(*c, items, &toolBar, false, loc(*c->label ? c->label : c->title)));
    }
}
