// SPDX-License-Identifier: MIT
#include "NBItemListFilterView.h"

#include "LocalizedStrings.h"
#include "NBItemListConstants.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>
#include <QToolButton>

// Shows the search scopes and file kinds as two groups of flat buttons and keeps the chosen scope
// and type. A click and a direct call go through the same setter, which takes over a known value,
// brings the check marks in line and then calls the change handler if the value differs. The
// constructor must create the buttons before its closing updateButtons(), which touches all seven;
// with the subject scope and no type set, Subject and Any start out checked.
NBItemListFilterView::NBItemListFilterView(QWidget* parent) : QWidget(parent), m_scope(NBSearchScopeSubject) {
    setFixedHeight(kHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 3);
    layout->setSpacing(2);
    auto label = [&](const char* text) {
        auto* l = new QLabel(QString::fromStdString(platform::localizedString(text)), this);
        QFont font = l->font();
        font.setPixelSize(11);
        font.setBold(true);
        l->setFont(font);
        l->setStyleSheet(QStringLiteral("color: rgb(80, 80, 80);"));
        layout->addWidget(l);
        layout->addSpacing(4);
    };
    label("Search:");
    m_filename = makeButton("Subject", [this] { setFilterScope(NBSearchScopeSubject); });
    m_sender = makeButton("Poster", [this] { setFilterScope(NBSearchScopePoster); });
    m_contents = makeButton("Contents", [this] { setFilterScope(NBSearchScopeContents); });
    for (QAbstractButton* b : {m_filename, m_sender, m_contents})
        layout->addWidget(b);
    layout->addStretch(1);
    label("Show:");
    m_any = makeButton("Any", [this] { setFilterType(std::nullopt); });
    m_music = makeButton("Music", [this] { setFilterType(std::string(NBSearchFileTypeMusic)); });
    m_pictures = makeButton("Pictures", [this] { setFilterType(std::string(NBSearchFileTypePictures)); });
    m_movies = makeButton("Movies", [this] { setFilterType(std::string(NBSearchFileTypeMovies)); });
    for (QAbstractButton* b : {m_any, m_music, m_pictures, m_movies})
        layout->addWidget(b);
    updateButtons();
}

// The buttons share no exclusive group: Qt flips the mark of a clicked button by itself, and the
// setter behind pressed then puts its whole group right.
QAbstractButton* NBItemListFilterView::makeButton(const char* title, std::function<void()> pressed) {
    auto* button = new QToolButton(this);
    button->setText(QString::fromStdString(platform::localizedString(title)));
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    QFont font = button->font();
    font.setPixelSize(11);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral(
        "QToolButton { border: none; border-radius: 8px; padding: 1px 8px; color: rgb(40, 40, 40); }"
        "QToolButton:checked { background: rgb(132, 140, 155); color: white; }"));
    // setChecked() emits toggled but not clicked, so updateButtons() can set marks without running
    // a setter again. With the button as context, the connection ends when the button is
    // destroyed.
    QObject::connect(button, &QToolButton::clicked, button, [pressed = std::move(pressed)] { pressed(); });
    return button;
}

void NBItemListFilterView::setFilterScope(const std::string& scope) {
    const bool known =
        scope == NBSearchScopeSubject || scope == NBSearchScopePoster || scope == NBSearchScopeContents;
    const bool changed = known && scope != m_scope;
    if (known)
        m_scope = scope;
    // Needed even without a change: a click on the checked Poster button has just unchecked it,
    // and this checks it again.
    updateButtons();
    // Comes last, so a handler that reads the bar finds the new scope and matching buttons.
    if (changed && m_changed)
        m_changed();
}

void NBItemListFilterView::setFilterType(const std::optional<std::string>& type) {
    // No type is a valid choice, any kind; an unknown string leaves m_type as it was.
    const bool known = !type || *type == NBSearchFileTypeMusic || *type == NBSearchFileTypePictures ||
                       *type == NBSearchFileTypeMovies;
    const bool changed = known && type != m_type;
    if (known)
        m_type = type;
    updateButtons();
    if (changed && m_changed)
        m_changed();
}

void NBItemListFilterView::updateButtons() {
    m_any->setChecked(!m_type);
    // An empty m_type equals no string, so without a type only Any is checked.
    m_music->setChecked(m_type == std::string(NBSearchFileTypeMusic));
    m_pictures->setChecked(m_type == std::string(NBSearchFileTypePictures));
    m_movies->setChecked(m_type == std::string(NBSearchFileTypeMovies));
    m_contents->setChecked(m_scope == NBSearchScopeContents);
    m_sender->setChecked(m_scope == NBSearchScopePoster);
    m_filename->setChecked(m_scope == NBSearchScopeSubject);
}

void NBItemListFilterView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Runs from the bottom edge up, so the darker 217 grey lies at the bottom.
    QLinearGradient gradient(0, height(), 0, 0);
    gradient.setColorAt(0, QColor(217, 217, 217));
    gradient.setColorAt(1, QColor(236, 236, 236));
    painter.fillRect(rect(), gradient);
    painter.fillRect(QRectF(event->rect().x(), height() - 1, event->rect().width(), 1),
                     QColor::fromRgbF(0.72f, 0.737f, 0.761f));
}
