// SPDX-License-Identifier: MIT
// Every command of the program's windows, declared once: its action, its
// title (a localized key), its keys, the menu of each window's menu bar it is
// in, the contextual menus and the toolbars that show it. The menu bars,
// contextual menus and toolbars are built from it as ActionItems, so each
// item travels its window's responder chain and is validated there.
// Main thread only for building; the table itself is constant.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

class ActionItems;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

class CommandTable {
public:
    // Windows with a menu bar and a toolbar built here (bits).
    enum Window : unsigned { MainWindow = 1, MessageWindow = 2, ComposerWindow = 4 };
    // Contextual menus (bits).
    enum Context : unsigned { ItemRows = 1, MessageText = 2, TransferRows = 4 };
    // The menus of the menu bars, in menu bar order.
    enum class Menu { File, Edit, View, Message, Format, Newsgroup, Transfers };

    // What a command stands for when it is more than one plain item: a submenu
    // of items, or an item whose view the window puts in (the colour labels'
    // swatches, put in place of the plain item built here).
    enum class Submenu { None, TextEncodings, ColorLabels };

    struct Placement {
        unsigned windows; // Window bits
        Menu menu;
    };

    struct Command {
        const char* action;
        const char* title; // localized key
        QList<QKeySequence> keys;
        std::vector<Placement> menus;
        int group = 0;          // a separator falls where the group changes within a menu
        unsigned contexts = 0;  // Context bits
        unsigned toolbars = 0;  // Window bits: the toolbars of those windows
        int toolbarOrder = 0;   // ascending; a separator where the tens change
        const char* label = ""; // the toolbar's shorter label, when not the title
        const char* icon = "";  // a name of the desktop's icon theme
        Submenu submenu = Submenu::None;
    };

    static const std::vector<Command>& commands();
    static const Command* command(std::string_view action);
    // The menu's title with its mnemonic ("&File").
    static QString menuTitle(Menu menu);
    // The localized title of a command.
    static QString title(const Command& command);
    // Whether the command shows in the window's menu bar.
    static bool inMenuBar(const Command& command, Window window);

    // Adds the window's menus to bar, each validated when it opens; answers
    // them by menu. The items' keys act while the window is active.
    static std::vector<std::pair<Menu, QMenu*>> buildMenuBar(QMenuBar& bar, Window window,
                                                             ActionItems& items);
    // The contextual menu's full set of items (without keys), to be shown
    // through controls::validatedContextualMenu; owned by parent.
    static QMenu* buildContextMenu(Context context, ActionItems& items, QWidget* parent);
    // The Text Encoding submenu: one checkable item per encoding the program
    // converts, its number as the item's data, sending the command's action.
    static QMenu* buildTextEncodingMenu(const Command& command, ActionItems& items, QWidget* parent);
    // Appends the window's toolbar items (without keys: the menus own them).
    static void fillToolBar(QToolBar& toolBar, Window window, ActionItems& items);
};
