// SPDX-License-Identifier: MIT
// The General pane: the application that opens "news:" links (the desktop's
// default for x-scheme-handler/news, through ICManager), the font of article
// text ("NBMessageFontName", "NBMessageFontSize"), the switch of scripting
// over D-Bus ("NBScriptingEnabled", off by default), and a word on updates,
// which come with the system's packages (there is no updater to set up).
//
// Main thread only. The pane owns its view once placed in the window; the
// defaults must outlive it. Choosing a handler that cannot be stored is
// logged and the pop-up keeps the choice.
#pragma once

#include "NBPreferencesPaneController.h"

#include <QFont>

#include <functional>
#include <optional>

class QComboBox;
class ZCFontPreviewField;

namespace platform {
class UserDefaults;
}

class NBPreferencesGeneralController : public NBPreferencesPaneController {
public:
    // Asks the user for an application (a desktop file); nullopt on cancel.
    using ApplicationChooser = std::function<std::optional<QString>(QWidget* parent)>;
    // Asks the user for a font, starting at the given one; nullopt on cancel.
    using FontChooser = std::function<std::optional<QFont>(QWidget* parent, const QFont& current)>;
    // The item data role holding an item's tag (1: this program).
    static constexpr int kTagRole = Qt::UserRole + 1;

    explicit NBPreferencesGeneralController(platform::UserDefaults& defaults);

    QString identifier() const override { return QStringLiteral("General"); }
    QString label() const override { return QStringLiteral("General"); }

    void setApplicationChooser(ApplicationChooser chooser) { m_chooseApplication = std::move(chooser); }
    void setFontChooser(FontChooser chooser) { m_chooseFont = std::move(chooser); }

    void populateNewsreaderPopup();
    void defaultNewsreaderChanged(int index);
    void selectMessageFont();
    void changeNimbrelFont(const QFont& font);

    QComboBox* defaultNewsreaderPopUp() const { return m_newsreaderPopup; }
    ZCFontPreviewField* messageFontExampleField() const { return m_fontField; }

protected:
    QWidget* loadView() override;

private:
    platform::UserDefaults& m_defaults;
    ApplicationChooser m_chooseApplication;
    FontChooser m_chooseFont;
    QComboBox* m_newsreaderPopup = nullptr;
    ZCFontPreviewField* m_fontField = nullptr;
    bool m_populating = false;
};
