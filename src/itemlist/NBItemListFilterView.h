// SPDX-License-Identifier: MIT
// The filter bar above the item list while a search is active: where the
// terms are looked for (subjects, posters or the cached article bodies) and
// which kind of file is kept (any, music, pictures or movies). Scope and type
// are the search constants of NBItemListConstants.h; every change is
// reported to the change handler, which reloads the list.
// Main thread only; owned by the item list's view.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QAbstractButton;

class NBItemListFilterView : public QWidget {
public:
    explicit NBItemListFilterView(QWidget* parent = nullptr);

    // One of NBSearchScopeSubject, NBSearchScopePoster, NBSearchScopeContents.
    const std::string& filterScope() const { return m_scope; }
    void setFilterScope(const std::string& scope);
    // One of NBSearchFileTypeMusic, NBSearchFileTypePictures,
    // NBSearchFileTypeMovies, or none for any kind.
    const std::optional<std::string>& filterType() const { return m_type; }
    void setFilterType(const std::optional<std::string>& type);
    // Called after every change of scope or type made through the setters or buttons.
    void setChangeHandler(std::function<void()> handler) { m_changed = std::move(handler); }

    QAbstractButton* filterTypeAnyButton() const { return m_any; }
    QAbstractButton* filterTypeMusicButton() const { return m_music; }
    QAbstractButton* filterTypePicturesButton() const { return m_pictures; }
    QAbstractButton* filterTypeMoviesButton() const { return m_movies; }
    QAbstractButton* filterScopeContentsButton() const { return m_contents; }
    QAbstractButton* filterScopeSenderButton() const { return m_sender; }
    QAbstractButton* filterScopeFilenameButton() const { return m_filename; }

    static constexpr int kHeight = 26;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* makeButton(const char* title, std::function<void()> pressed);
    void updateButtons();

    std::string m_scope;
    std::optional<std::string> m_type;
    std::function<void()> m_changed;
    QAbstractButton *m_any, *m_music, *m_pictures, *m_movies;
    QAbstractButton *m_contents, *m_sender, *m_filename;
};
