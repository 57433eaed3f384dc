// SPDX-License-Identifier: MIT
#include "TextFinder.h"

#include "ButtonMnemonics.h"
#include "WindowFrameKeeper.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <vector>

namespace {

// What the finder asks of its target, on either kind of text view.
class TextTarget {
public:
    // At most one of the two pointers is set, since no widget is both kinds of view. A null widget
    // or any other kind leaves both null, and the target then tests false.
    explicit TextTarget(QWidget* widget)
        : m_rich(qobject_cast<QTextEdit*>(widget)), m_plain(qobject_cast<QPlainTextEdit*>(widget)) {}
    explicit operator bool() const { return m_rich || m_plain; }
    // Returns the object itself, so that the code below can write target->document() as it would
    // with a real view pointer.
    const TextTarget* operator->() const { return this; }
    // This and the accessors below fall back to m_plain without a check, so the caller must first
    // test the target for true; on an empty target they would go through a null pointer.
    QTextDocument* document() const { return m_rich ? m_rich->document() : m_plain->document(); }
    QTextCursor textCursor() const { return m_rich ? m_rich->textCursor() : m_plain->textCursor(); }
    void setTextCursor(const QTextCursor& cursor) const {
        if (m_rich)
            m_rich->setTextCursor(cursor);
        else
            m_plain->setTextCursor(cursor);
    }
    void ensureCursorVisible() const {
        if (m_rich)
            m_rich->ensureCursorVisible();
        else
            m_plain->ensureCursorVisible();
    }
    bool isReadOnly() const { return m_rich ? m_rich->isReadOnly() : m_plain->isReadOnly(); }

private:
    QTextEdit* m_rich;
    QPlainTextEdit* m_plain;
};

} // namespace

// The object is allocated once and not deleted here, so no destructor of it runs during static
// teardown, when the application object may already be gone.
TextFinder& TextFinder::sharedInstance() {
    static TextFinder* finder = new TextFinder;
    return *finder;
}

// Connects to qApp, so the application object must exist before sharedInstance() is first called.
TextFinder::TextFinder() : m_beep([] { QApplication::beep(); }) {
    // The text view that last had the focus outside the panel is the target.
    QObject::connect(qApp, &QApplication::focusChanged, qApp, [this](QWidget*, QWidget* now) {
        // The focus may be on a child of the view, so the parents are searched too. If nothing
        // fits, or the focus leaves the application and now is null, the old target stays.
        for (QWidget* w = now; w; w = w->parentWidget()) {
            // Focus on one of the panel's own controls must not change the target, or typing the
            // search text would lose the view to search in.
            if (m_panel && w == m_panel)
                return;
            if (qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)) {
                m_target = w;
                return;
            }
        }
    });
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp,
                     [this](Qt::ApplicationState state) {
                         // Another program may have changed the find clipboard while this one was
                         // in the background, so it is read again on activation.
                         if (state == Qt::ApplicationActive)
                             loadFindStringFromPasteboard();
                     });
    // Turns the null m_findString into an empty, non-null one without touching the clipboard. The
    // load that follows replaces it if the clipboard holds a search text.
    setFindString(QString(), false);
    loadFindStringFromPasteboard();
}

QWidget* TextFinder::findPanel() {
    loadUI();
    return m_panel;
}

void TextFinder::loadUI() {
    // The find field doubles as the mark that the panel is built, so the controls are made once.
    // They are children of the panel or of its scope box, and Qt deletes them with it.
    if (!m_findTextField) {
        m_panel = new QWidget(nullptr, Qt::Tool);
        m_panel->setWindowTitle(QStringLiteral("Find"));
        m_panel->setObjectName(QStringLiteral("Find"));
        auto* grid = new QGridLayout(m_panel);
        grid->addWidget(new QLabel(QStringLiteral("Find:"), m_panel), 0, 0, Qt::AlignRight);
        m_findTextField = new QLineEdit(m_panel);
        grid->addWidget(m_findTextField, 0, 1, 1, 2);
        grid->addWidget(new QLabel(QStringLiteral("Replace with:"), m_panel), 1, 0, Qt::AlignRight);
        m_replaceTextField = new QLineEdit(m_panel);
        grid->addWidget(m_replaceTextField, 1, 1, 1, 2);
        m_ignoreCaseButton = new QCheckBox(QStringLiteral("Ignore case"), m_panel);
        // Matches what ignoresCase() answers while there is no panel, so building the panel does
        // not change how a search behaves.
        m_ignoreCaseButton->setChecked(true);
        grid->addWidget(m_ignoreCaseButton, 2, 1);
        auto* scopeBox = new QWidget(m_panel);
        auto* scopeLayout = new QHBoxLayout(scopeBox);
        scopeLayout->setContentsMargins(0, 0, 0, 0);
        scopeLayout->addWidget(new QLabel(QStringLiteral("Replace All in:"), scopeBox));
        m_replaceAllScope = new QButtonGroup(m_panel);
        auto* whole = new QRadioButton(QStringLiteral("Entire text"), scopeBox);
        auto* selection = new QRadioButton(QStringLiteral("Selection"), scopeBox);
        whole->setChecked(true);
        // The ids given here are what setReplaceAllScope() looks up and what replaceAll() reads
        // back with checkedId(); 0 stands for the selection.
        m_replaceAllScope->addButton(whole, kWholeTextScope);
        m_replaceAllScope->addButton(selection, 0);
        scopeLayout->addWidget(whole);
        scopeLayout->addWidget(selection);
        grid->addWidget(scopeBox, 3, 1, 1, 2);
        auto* buttons = new QHBoxLayout;
        auto add = [&](const char* title, std::function<void()> action) {
            auto* button = new QPushButton(QString::fromUtf8(title), m_panel);
            QObject::connect(button, &QPushButton::clicked, m_panel, [action] { action(); });
            buttons->addWidget(button);
            return button;
        };
        add("Replace All", [this] { replaceAll(); });
        add("Replace", [this] { replace(); });
        // In a button title Qt takes a single "&" as the mark of a mnemonic; the doubled one shows
        // as a plain "&".
        add("Replace && Find", [this] { replaceAndFind(); });
        add("Previous", [this] { findPrevious(); });
        m_findNextButton = add("Next", [this] { findNext(); });
        m_findNextButton->setDefault(true);
        grid->addLayout(buttons, 4, 0, 1, 3);
        m_statusField = new QLabel(m_panel);
        grid->addWidget(m_statusField, 5, 0, 1, 3);
        QObject::connect(m_findTextField, &QLineEdit::returnPressed, m_panel,
                         [this] { findNextAndOrderFindPanelOut(); });
        uiqt::manageMnemonics(m_panel);
        m_panel->resize(460, m_panel->sizeHint().height());
    }
    // Runs on each call, not just the first, so text typed but not yet taken by setFindString() is
    // replaced with the stored string. Callers that must keep typed text check for the panel
    // before they call loadUI().
    m_findTextField->setText(m_findString);
}

void TextFinder::orderFrontFindPanel() {
    QWidget* panel = findPanel();
    m_findTextField->selectAll();
    // Only a hidden panel is sized and placed; one already on screen stays where the user has put
    // it.
    if (!panel->isVisible()) {
        // Over the window searched in: left to the window manager, it may go partly off screen.
        QWidget* over = QApplication::activeWindow();
        // At the size showing it gives, so that it is placed as it will stand.
        panel->resize(panel->size().expandedTo(panel->minimumSizeHint()));
        WindowFrameKeeper::placeOver(panel, over != panel ? over : nullptr);
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
    m_findTextField->setFocus();
}

// Takes over the typed text before searching. With no panel built, the stored find string is used,
// so the command works without ever opening the panel.
void TextFinder::findNext() {
    if (m_findTextField)
        setFindString(m_findTextField->text());
    find(true);
}

void TextFinder::findPrevious() {
    if (m_findTextField)
        setFindString(m_findTextField->text());
    find(false);
}

void TextFinder::findNextAndOrderFindPanelOut() {
    // Loading again would put the last search text over what was just typed.
    if (!m_findTextField)
        loadUI();
    // click() runs the connected findNext() before it returns, so m_lastFindWasSuccessful on the
    // next line already tells the result of this search.
    m_findNextButton->click();
    if (m_lastFindWasSuccessful)
        m_panel->hide();
    else
        m_findTextField->selectAll();
}

bool TextFinder::ignoresCase() const {
    return !m_ignoreCaseButton || m_ignoreCaseButton->isChecked();
}

void TextFinder::setStatus(const QString& text) {
    if (m_statusField)
        m_statusField->setText(text);
}

QString TextFinder::statusText() const {
    return m_statusField ? m_statusField->text() : QString();
}

// Loads the panel only if there is none, to keep typed text. A tag that belongs to no button
// leaves the choice as it was.
void TextFinder::setReplaceAllScope(int tag) {
    if (!m_panel)
        loadUI();
    if (auto* button = m_replaceAllScope->button(tag))
        button->setChecked(true);
}

std::pair<qsizetype, qsizetype> TextFinder::findString(const QString& text, const QString& pattern,
                                                       std::pair<qsizetype, qsizetype> selection,
                                                       bool ignoreCase, bool backwards, bool wrap) {
    // An empty pattern would match at every place with length 0, so it is answered as no match at
    // once.
    if (pattern.isEmpty())
        return {0, 0};
    const Qt::CaseSensitivity cs = ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Clamping keeps a selection that reaches past the text usable: s lies in 0 to size, and end
    // in s to size.
    const qsizetype s = std::clamp<qsizetype>(selection.first, 0, text.size());
    const qsizetype end = std::clamp<qsizetype>(s + selection.second, s, text.size());
    const qsizetype n = pattern.size();
    // A match must lie wholly before s or wholly from end on. In "abcabc" with "abc" and selection
    // (0, 3), going forwards finds (3, 3); from selection (3, 3) nothing follows, and wrapping
    // finds (0, 3). If the selection is itself the sole match, the result is none.
    auto before = [&]() -> qsizetype { return s >= n ? text.left(s).lastIndexOf(pattern, -1, cs) : -1; };
    auto after = [&]() -> qsizetype { return text.indexOf(pattern, end, cs); };
    // The search runs on the part after the selection, so end is added to turn its index back into
    // one of the whole text.
    auto afterBackwards = [&]() -> qsizetype {
        qsizetype i = text.mid(end).lastIndexOf(pattern, -1, cs);
        return i < 0 ? -1 : end + i;
    };
    auto beforeForwards = [&]() -> qsizetype { return text.left(s).indexOf(pattern, 0, cs); };
    qsizetype found = backwards ? before() : after();
    if (found < 0 && wrap)
        found = backwards ? afterBackwards() : beforeForwards();
    // A match may start at 0, so callers have to test the length, not the location, to tell
    // success from failure.
    return found < 0 ? std::pair<qsizetype, qsizetype>{0, 0} : std::pair<qsizetype, qsizetype>{found, n};
}

// The QPointer turns null when the view is destroyed, so a closed window leaves no target rather
// than a dangling pointer.
QWidget* TextFinder::textObjectToSearchIn() const {
    return m_target.data();
}

void TextFinder::setTarget(QWidget* target) {
    m_target = qobject_cast<QTextEdit*>(target) || qobject_cast<QPlainTextEdit*>(target) ? target : nullptr;
}

bool TextFinder::find(bool forward) {
    // Cleared first, so that a missing target, an empty document and a failed search all end in
    // the same beep and status below.
    m_lastFindWasSuccessful = false;
    TextTarget target(textObjectToSearchIn());
    if (target && !target->document()->isEmpty()) {
        QTextCursor cursor = target->textCursor();
        // The plain text has one character for each cursor position, with paragraph ends as "\n",
        // so an index found in it can be used as a cursor position unchanged.
        QString text = target->document()->toPlainText();
        auto [location, length] = findString(
            text, m_findString, {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()},
            ignoresCase(), !forward, true);
        if (length > 0) {
            // The first call sets the anchor at the start of the match and the second moves the
            // position to its end, which selects it. The cursor is a copy, so it must be handed
            // back to the view to show.
            cursor.setPosition(static_cast<int>(location));
            cursor.setPosition(static_cast<int>(location + length), QTextCursor::KeepAnchor);
            target->setTextCursor(cursor);
            target->ensureCursorVisible();
            m_lastFindWasSuccessful = true;
        }
    }
    if (m_lastFindWasSuccessful) {
        setStatus(QString());
    } else {
        m_beep();
        setStatus(QStringLiteral("Not found"));
    }
    return m_lastFindWasSuccessful;
}

void TextFinder::replace() {
    TextTarget target(textObjectToSearchIn());
    if (!target || target->isReadOnly()) {
        m_beep();
    } else {
        QTextCursor cursor = target->textCursor();
        // Replaces whatever is selected, without comparing it with the find string; with nothing
        // selected the text goes in at the cursor. Without a panel the replacement is empty, so
        // the selection is deleted.
        cursor.insertText(m_replaceTextField ? m_replaceTextField->text() : QString());
        target->setTextCursor(cursor);
    }
    setStatus(QString());
}

// After replace() the cursor stands behind the inserted text, so the search goes on from there.
// The search also runs when a read-only target refused the replacement.
void TextFinder::replaceAndFind() {
    replace();
    findNext();
}

void TextFinder::replaceAll() {
    TextTarget target(textObjectToSearchIn());
    if (!target || target->isReadOnly()) {
        setStatus(QString());
        m_beep();
        return;
    }
    const QString text = target->document()->toPlainText();
    qsizetype from = 0, to = text.size();
    // Without a panel there is no scope to ask, and the whole text is taken.
    bool whole = !m_replaceAllScope || m_replaceAllScope->checkedId() == kWholeTextScope;
    if (!whole) {
        QTextCursor selection = target->textCursor();
        from = selection.selectionStart();
        to = selection.selectionEnd();
    }
    const Qt::CaseSensitivity cs = ignoresCase() ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (m_findTextField)
        setFindString(m_findTextField->text());
    // Searching a cut-out of the text keeps matches that cross the edge of the selection from
    // counting. With an empty selection it is empty and the result is "Not found".
    const QString scope = text.mid(from, to - from);
    std::vector<qsizetype> matches;
    // An empty find string would match again and again at the same index and the loop would not
    // end. The step by the full length gives matches that do not overlap: "aa" in "aaaa" is found
    // at 0 and 2.
    if (!m_findString.isEmpty())
        for (qsizetype i = scope.indexOf(m_findString, 0, cs); i >= 0;
             i = scope.indexOf(m_findString, i + m_findString.size(), cs))
            matches.push_back(from + i);
    if (matches.empty()) {
        m_beep();
        setStatus(QStringLiteral("Not found"));
        return;
    }
    // One change of the text: each replacement takes the format of the
    // first character it replaces.
    const QString replacement = m_replaceTextField ? m_replaceTextField->text() : QString();
    QTextCursor cursor(target->document());
    // The edit block joins all replacements into one undo step.
    cursor.beginEditBlock();
    // Works from the last match to the first, so that positions still to come stay right. With
    // "abc" at 0 and 4 replaced by "x", starting at 0 would shift the second match to 2.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        // charFormat() tells the format of the character before the cursor, so the cursor must
        // stand one past the start of the match to get that of its first character.
        cursor.setPosition(static_cast<int>(*it + 1));
        QTextCharFormat format = cursor.charFormat();
        cursor.setPosition(static_cast<int>(*it));
        cursor.setPosition(static_cast<int>(*it + m_findString.size()), QTextCursor::KeepAnchor);
        cursor.insertText(replacement, format);
    }
    cursor.endEditBlock();
    setStatus(QStringLiteral("%1 replaced").arg(matches.size()));
}

void TextFinder::takeFindStringFromSelection() {
    TextTarget target(textObjectToSearchIn());
    if (!target)
        return;
    QString selected = target->textCursor().selectedText();
    // selectedText() marks paragraph ends with U+2029, while the text searched has "\n" there;
    // unconverted, a selection over several lines would never be found.
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    setFindString(selected);
}

void TextFinder::jumpToSelection() {
    if (TextTarget target(textObjectToSearchIn()); target)
        target->ensureCursorVisible();
}

// Looks at the field and not at m_findString, so the answer is false until the panel is built,
// even if a find string is known.
bool TextFinder::validateFindPreviousNext() const {
    return m_findTextField && !m_findTextField->text().isEmpty();
}

void TextFinder::setFindString(const QString& text, bool writeToPasteboard) {
    // Unchanged text leaves the field's selection and the clipboard alone when a search is
    // repeated. The null test lets the constructor's first call through, as Qt takes null and
    // empty strings as equal.
    if (text == m_findString && !m_findString.isNull())
        return;
    m_findString = text.isNull() ? QString(QLatin1String("")) : text;
    if (m_findTextField) {
        m_findTextField->setText(m_findString);
        m_findTextField->selectAll();
    }
    // Text that came from the find clipboard is passed with false, so it is not written straight
    // back.
    if (writeToPasteboard)
        loadFindStringToPasteboard();
}

void TextFinder::loadFindStringToPasteboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard && clipboard->supportsFindBuffer())
        clipboard->setText(m_findString, QClipboard::FindBuffer);
}

void TextFinder::loadFindStringFromPasteboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->supportsFindBuffer())
        return;
    QString text = clipboard->text(QClipboard::FindBuffer);
    // An empty find clipboard keeps the current find string.
    if (!text.isEmpty())
        setFindString(text, false);
}
