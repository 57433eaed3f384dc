// SPDX-License-Identifier: MIT
#include "NBPreferencesGeneralController.h"

#include "ICManager.h"
#include "Log.h"
#include "NBAppPrefKeys.h"
#include "SettingBinding.h"
#include "UserDefaults.h"
#include "ZCFontPreviewField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace {

// Shows three settings and an updates note in a form and carries each choice to where it is kept:
// the handler through ICManager, the font and the scripting switch in the defaults. loadView
// creates the widgets and has populateNewsreaderPopup lay out the pop-up with this program first
// and "Select..." last. defaultNewsreaderChanged relies on that last position to tell a request
// for the file dialog from a listed program. m_populating is set while the pop-up is being filled,
// and changes reported during that time are ignored. Both dialogs are reached through replaceable
// functions that give nullopt when the user cancels.
const QString kNewsScheme = QStringLiteral("news");

// The index before which `title` sorts, ignoring case, looking from `from` on.
int sortedIndex(QComboBox* popup, const QString& title, int from) {
    // A strictly greater title ends the search, so a title equal to an existing one goes after it.
    // Among "Alpha" and "Zeta", "Beta" gives 1 and "Zulu" runs through to the count, 2, which
    // appends.
    for (int i = from; i < popup->count(); ++i)
        if (!popup->itemText(i).isEmpty() &&
            QString::compare(popup->itemText(i), title, Qt::CaseInsensitive) > 0)
            return i;
    return popup->count();
}

int indexOfId(QComboBox* popup, const QString& desktopId) {
    // Separators carry no id and read as an empty string, so an empty id must not match or it
    // would find one of them.
    for (int i = 0; i < popup->count(); ++i)
        if (!desktopId.isEmpty() && popup->itemData(i).toString() == desktopId)
            return i;
    return -1;
}

} // namespace

NBPreferencesGeneralController::NBPreferencesGeneralController(platform::UserDefaults& defaults)
    : m_defaults(defaults) {
    m_chooseApplication = [](QWidget* parent) -> std::optional<QString> {
        const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Select"),
                                                          QStringLiteral("/usr/share/applications"),
                                                          QStringLiteral("Applications (*.desktop)"));
        // getOpenFileName reports a cancel as an empty path.
        if (path.isEmpty())
            return std::nullopt;
        return path;
    };
    m_chooseFont = [](QWidget* parent, const QFont& current) -> std::optional<QFont> {
        bool ok = false;
        // getFont returns a font even on cancel, so the flag is what tells the two apart.
        const QFont font = QFontDialog::getFont(&ok, current, parent);
        if (!ok)
            return std::nullopt;
        return font;
    };
}

QWidget* NBPreferencesGeneralController::loadView() {
    auto* view = new QWidget;
    auto* form = new QFormLayout(view);
    form->setContentsMargins(40, 20, 40, 20);
    form->setVerticalSpacing(14);

    m_newsreaderPopup = new QComboBox;
    m_newsreaderPopup->setObjectName(QStringLiteral("defaultNewsreaderPopUp"));
    m_newsreaderPopup->setMinimumWidth(260);
    form->addRow(QStringLiteral("Default news reader:"), m_newsreaderPopup);

    auto* fontRow = new QHBoxLayout;
    m_fontField = new ZCFontPreviewField;
    m_fontField->setObjectName(QStringLiteral("messageFontExampleField"));
    m_fontField->setMinimumWidth(260);
    auto* fontButton = new QPushButton(QStringLiteral("Select..."));
    fontButton->setObjectName(QStringLiteral("selectMessageFontButton"));
    fontRow->addWidget(m_fontField, 1);
    fontRow->addWidget(fontButton);
    form->addRow(QStringLiteral("Message font:"), fontRow);
    QObject::connect(fontButton, &QPushButton::clicked, fontButton, [this] { selectMessageFont(); });

    // Off by default: any program of the session could drive this one.
    auto* scripting =
        new QCheckBox(QStringLiteral("Let other programs and scripts control Nimbrel over D-Bus"));
    scripting->setObjectName(QString::fromLatin1(platform::NBPrefKeyScriptingEnabled));
    scripting->setChecked(m_defaults.boolForKey(platform::NBPrefKeyScriptingEnabled));
    // The check box owns its binding.
    new SettingBinding(scripting, "checked", m_defaults, platform::NBPrefKeyScriptingEnabled);
    form->addRow(QStringLiteral("Scripting:"), scripting);

    auto* updates = new QLabel(QStringLiteral("Nimbrel is updated with the rest of your system by its "
                                              "package manager; it has no updater of its own."));
    updates->setObjectName(QStringLiteral("updateView"));
    updates->setWordWrap(true);
    form->addRow(QStringLiteral("Updates:"), updates);

    QFont font(
        QString::fromStdString(m_defaults.stringForKey(platform::NBPrefKeyMessageFontName).value_or("")));
    const double size = m_defaults.doubleForKey(platform::NBPrefKeyMessageFontSize);
    // setPointSizeF needs a positive value; otherwise the font keeps its default size.
    if (size > 0)
        font.setPointSizeF(size);
    m_fontField->setPreviewFont(font);

    populateNewsreaderPopup();
    // activated is emitted for a user's choice and not for setCurrentIndex, so refilling the
    // pop-up does not set the handler again.
    QObject::connect(m_newsreaderPopup, &QComboBox::activated, m_newsreaderPopup,
                     [this](int index) { defaultNewsreaderChanged(index); });
    return view;
}

// Rebuilds the pop-up from nothing: helpers in name order, then the current default if it was not
// among them, then this program moved to index 0 and the separators added. With Alpha and Zeta as
// the other helpers the result is this program, separator, Alpha, Zeta, separator, "Select...".
void NBPreferencesGeneralController::populateNewsreaderPopup() {
    m_populating = true;
    QComboBox* popup = m_newsreaderPopup;
    popup->clear();
    const QString own = ICManager::ownDesktopId();

    if (auto helpers = ICManager::helperApplicationsForScheme(kNewsScheme)) {
        for (const ICManager::Helper& helper : *helpers) {
            const int at = sortedIndex(popup, helper.name, 0);
            popup->insertItem(at, helper.icon, helper.name, helper.desktopId);
            // The tag finds this program's entry again later, since its index shifts as other
            // helpers are inserted before it.
            if (helper.desktopId == own)
                popup->setItemData(at, 1, kTagRole);
        }
    }

    // When the scheme has no default, filling the pop-up also makes this program the handler. A
    // failure there is logged, and entry 0 is selected below either way.
    const std::optional<ICManager::Helper> current = ICManager::defaultApplicationForScheme(kNewsScheme);
    if (current) {
        int found = indexOfId(popup, current->desktopId);
        if (found < 0) {
            found = sortedIndex(popup, current->name, std::min(2, popup->count()));
            popup->insertItem(found, current->icon, current->name, current->desktopId);
            if (current->desktopId == own)
                popup->setItemData(found, 1, kTagRole);
        }
        popup->setCurrentIndex(found);
    } else if (!ICManager::setProtocolHelper(own, kNewsScheme)) {
        platform::log("Setting news protocol helper failed");
    }

    int ownIndex = -1;
    for (int i = 0; i < popup->count(); ++i)
        if (popup->itemData(i, kTagRole).toInt() == 1)
            ownIndex = i;
    // The selection is remembered by id because the moves below change the indexes.
    const QString selectedId = popup->currentData().toString();
    if (ownIndex < 0) {
        const std::optional<ICManager::Helper> self = ICManager::applicationWithId(own);
        popup->insertItem(0, self ? self->icon : QIcon(), QStringLiteral("Nimbrel"), own);
        popup->setItemData(0, 1, kTagRole);
    } else if (ownIndex > 0) {
        // The entry is moved by removing and inserting it; removal drops its data, so the tag has
        // to be set again.
        const QIcon icon = popup->itemIcon(ownIndex);
        const QString title = popup->itemText(ownIndex);
        popup->removeItem(ownIndex);
        popup->insertItem(0, icon, title, own);
        popup->setItemData(0, 1, kTagRole);
    }
    popup->insertSeparator(1);
    if (current) {
        const int index = indexOfId(popup, selectedId);
        popup->setCurrentIndex(index >= 0 ? index : 0);
    } else {
        popup->setCurrentIndex(0);
    }
    // A count of 2 means this program and one separator, and a second separator would follow the
    // first directly.
    if (popup->count() > 2)
        popup->insertSeparator(popup->count());
    popup->addItem(QStringLiteral("Select..."));
    m_populating = false;
}

// A listed entry supplies its desktop id and the last one the path of the picked file; both go to
// setProtocolHelper.
void NBPreferencesGeneralController::defaultNewsreaderChanged(int index) {
    if (m_populating || index < 0)
        return;
    QString application;
    if (index == m_newsreaderPopup->count() - 1) {
        const std::optional<QString> chosen = m_chooseApplication(m_newsreaderPopup->window());
        if (!chosen)
            return;
        application = *chosen;
    } else {
        application = m_newsreaderPopup->itemData(index).toString();
    }
    // An entry without an application (a separator) changes nothing.
    if (application.isEmpty())
        return;
    // A refill is needed after a file was picked, as that application may have no entry yet; a
    // listed one is already selected.
    if (!ICManager::setProtocolHelper(application, kNewsScheme))
        platform::log("Setting news protocol helper failed");
    else if (index == m_newsreaderPopup->count() - 1)
        populateNewsreaderPopup();
}

void NBPreferencesGeneralController::selectMessageFont() {
    if (auto font = m_chooseFont(m_fontField ? m_fontField->window() : nullptr, m_fontField->previewFont()))
        changeNimbrelFont(*font);
}

void NBPreferencesGeneralController::changeNimbrelFont(const QFont& font) {
    // m_fontField is null until loadView has run, so view() comes before its first use.
    view();
    m_fontField->setPreviewFont(font);
    m_defaults.setString(font.family().toStdString(), platform::NBPrefKeyMessageFontName);
    m_defaults.setDouble(font.pointSizeF(), platform::NBPrefKeyMessageFontSize);
}
