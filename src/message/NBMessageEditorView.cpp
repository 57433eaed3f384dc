// SPDX-License-Identifier: MIT
#include "NBMessageEditorView.h"

#include "NBSpellChecker.h"
#include "NBSpellingHighlighter.h"
#include "StringHelpers.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QUrl>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

// The frame margins and the first typing format are set before contentsChanged is connected, so
// this setup does not itself trigger adoptDocumentText.
NBMessageEditorView::NBMessageEditorView(QWidget* parent) : QuotingTextView(parent) {
    setReadOnly(false);
    setUndoRedoEnabled(true);
    setTextInteractionFlags(Qt::TextEditorInteraction);
    setAcceptDrops(true);
    QTextFrameFormat root = document()->rootFrame()->frameFormat();
    root.setLeftMargin(3);
    root.setRightMargin(3);
    root.setTopMargin(8);
    root.setBottomMargin(8);
    document()->rootFrame()->setFrameFormat(root);
    setCurrentCharFormat(levelZeroCharFormat());
    // The model follows what is typed, so the quote bars follow the text.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        adoptDocumentText();
        viewport()->update();
    });
}

void NBMessageEditorView::setBodyText(util::NBStyledText text) {
    // One undo step, so Undo after a signature switch brings back the body
    // as it was instead of emptying it.
    QTextCursor edit(document());
    edit.beginEditBlock();
    edit.select(QTextCursor::Document);
    edit.removeSelectedText();
    // Removing the text still leaves one block, with its old margin. Resetting it keeps a body
    // that began with a quotation from passing that indent on to the new text.
    edit.setBlockFormat(levelZeroBlockFormat());
    replaceStyledText(0, text);
    edit.endEditBlock();
    adoptDocumentText();
}

// The level is read back from the block's left margin, so whatever sets the margin also sets the
// level. The cast drops fractions: a margin of 2.5 indents is level 2. A position outside the
// document gives 0.
int32_t NBMessageEditorView::quoteLevelAtLocation(int position) const {
    QTextBlock block = document()->findBlock(position);
    if (!block.isValid())
        return 0;
    return static_cast<int32_t>(block.blockFormat().leftMargin() / util::kQuoteLevelIndent);
}

QTextBlockFormat NBMessageEditorView::levelZeroBlockFormat() const {
    QTextBlockFormat format;
    format.setLeftMargin(0);
    return format;
}

// Not a plain getter: it also sets the view's own quote level to 0, so call it only where typing
// is to go on unquoted. The explicit black counts as unformatted in hasFormattedText.
QTextCharFormat NBMessageEditorView::levelZeroCharFormat() {
    setQuoteLevel(0);
    util::NBTextAttributes a = textAttributes();
    QTextCharFormat format;
    format.setFont(qtFont(a.font.value_or(util::NBTextFont{"Helvetica", 12, false, false})));
    format.setForeground(QColor(Qt::black));
    return format;
}

// Works on whole blocks, so text on the same line before `from` or after `to` changes as well.
// With `relative`, `level` is added to each block's own level; otherwise it replaces it. All the
// changes undo in one step.
void NBMessageEditorView::adjustBlocks(int from, int to, int32_t level, bool relative) {
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    // A `to` beyond the document gives an invalid block here, which nothing in the loop equals, so
    // the walk then runs to the last block.
    QTextBlock last = document()->findBlock(std::max(from, to));
    for (QTextBlock block = document()->findBlock(from); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        // For a relative +1, a block two indents deep goes to three. For a relative -1, a block at
        // margin 0 would go negative, and the clamp below keeps it at 0.
        double indent = level * util::kQuoteLevelIndent + (relative ? format.leftMargin() : 0);
        indent = std::max(0.0, indent);
        format.setLeftMargin(indent);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
        QTextCharFormat colour;
        // The colour follows the clamped indent and not `level`, which in relative mode is only
        // the change.
        colour.setForeground(colorForQuoteLevel(static_cast<int32_t>(indent / util::kQuoteLevelIndent)));
        // block.length() counts the paragraph separator, so the selection stops one short of it.
        // Merging, rather than setting, leaves fonts and other properties of the text alone.
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(colour);
        if (block == last)
            break;
    }
    cursor.endEditBlock();
}

// With no selection, start and end are the same position, so just the caret's line shifts.
void NBMessageEditorView::shiftQuoteLevel(int32_t delta) {
    QTextCursor cursor = textCursor();
    adjustBlocks(cursor.selectionStart(), cursor.selectionEnd(), delta, true);
}

// ROT13 undoes itself, so a second call on the same text scrambles it again. With no selection the
// whole document is converted.
void NBMessageEditorView::unscrambleSelectedText() {
    QTextCursor selection = textCursor();
    int from = selection.selectionStart(), to = selection.selectionEnd();
    if (from == to) {
        from = 0;
        to = document()->characterCount() - 1;
    }
    // The pieces first: changing a fragment ends the walk over them.
    struct Piece {
        int start, end;
        QString text;
        QTextCharFormat format;
    };
    std::vector<Piece> pieces;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() < to;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextFragment fragment = it.fragment();
            // Clips the fragment to the selection. For a fragment at 10 to 30 and a selection of
            // 15 to 25, the piece is 15 to 25, taken as mid(5, 10).
            int start = std::max(from, fragment.position());
            int end = std::min(to, fragment.position() + fragment.length());
            if (start < end)
                pieces.push_back({start, end, fragment.text().mid(start - fragment.position(), end - start),
                                  fragment.charFormat()});
        }
    }
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    // ROT13 swaps letter for letter, so each replacement is as long as what it replaces and the
    // positions recorded for later pieces still hold.
    for (const Piece& piece : pieces) {
        std::string text = piece.text.toStdString();
        util::scrambleWithRot13InRange(text, 0, text.size());
        cursor.setPosition(piece.start);
        cursor.setPosition(piece.end, QTextCursor::KeepAnchor);
        cursor.insertText(QString::fromStdString(text), piece.format);
    }
    cursor.endEditBlock();
}

void NBMessageEditorView::pasteAsQuotation() {
    // Taken before the paste, which replaces the selection and moves the caret. Ten characters
    // pasted at 40 put the blocks from 40 to 50 one level deeper.
    int p = textCursor().selectionStart();
    QString pasted = QGuiApplication::clipboard()->text();
    paste();
    adjustBlocks(p, p + static_cast<int>(pasted.size()), 1, true);
}

// True while an input method is still composing text at the caret. Return then belongs to the
// composition, so keyPressEvent hands it to the base class.
bool NBMessageEditorView::hasMarkedText() const {
    QTextBlock block = textCursor().block();
    return block.isValid() && block.layout() && !block.layout()->preeditAreaText().isEmpty();
}

// Stops at the first sign of formatting in unquoted text above the signature: centring, bold,
// italic, underline, strikeout, a link, a colour other than black or a foreign font.
bool NBMessageEditorView::hasFormattedText() const {
    // The signature starts at the last "-- " line.
    QTextBlock end;
    // Searching from the bottom keeps an earlier "-- " line in the body from cutting the check
    // short. With no such line `end` stays invalid, and the loop below covers the whole document.
    for (QTextBlock block = document()->lastBlock(); block.isValid(); block = block.previous())
        if (block.text() == QStringLiteral("-- ")) {
            end = block;
            break;
        }
    // The text font: the document's, or the typing font text was mirrored in.
    const QFont bases[] = {document()->defaultFont(), qtFont(typingAttributes()->font())};
    // Family and size must both match the same base font. A property that is not set counts as a
    // match, since the text then takes the default. Sizes may differ by less than 0.01 point.
    auto isTextFont = [&bases](const QTextCharFormat& f) {
        const QStringList families = f.fontFamilies().toStringList();
        const QString family = families.isEmpty() ? QString() : families.front();
        for (const QFont& base : bases) {
            const bool sameFamily = family.isEmpty() || base.family().isEmpty() || family == base.family();
            const bool sameSize = !f.hasProperty(QTextFormat::FontPointSize) ||
                                  std::abs(f.fontPointSize() - base.pointSizeF()) < 0.01;
            if (sameFamily && sameSize)
                return true;
        }
        return false;
    };
    for (QTextBlock block = document()->begin(); block.isValid() && block != end; block = block.next()) {
        // Quotations keep the colours and faces of the article they quote.
        if (block.blockFormat().leftMargin() > 0)
            continue;
        if (block.blockFormat().hasProperty(QTextFormat::BlockAlignment) &&
            (block.blockFormat().alignment() & Qt::AlignHCenter))
            return true;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A lone object replacement character stands for an embedded object such as an
            // attachment, whose character format says nothing about the text.
            if (fragment.text() == QString(QChar::ObjectReplacementCharacter))
                continue;
            const QTextCharFormat f = fragment.charFormat();
            if (f.fontWeight() > QFont::Normal || f.fontItalic() || f.fontUnderline() || f.fontStrikeOut() ||
                f.isAnchor())
                return true;
            // No brush means that no colour was set, which counts as plain just as explicit black
            // does.
            if (f.foreground().style() != Qt::NoBrush && f.foreground().color() != QColor(Qt::black))
                return true;
            if (!isTextFont(f))
                return true;
        }
    }
    return false;
}

// The static pointer is weak and does not keep the checker alive: once its last owner lets go, the
// next call loads it again.
std::shared_ptr<const NBSpellChecker> NBMessageEditorView::sharedSpellChecker() {
    // Loading a dictionary takes a while; every composer shares one.
    static std::weak_ptr<const NBSpellChecker> shared;
    std::shared_ptr<const NBSpellChecker> checker = shared.lock();
    if (!checker) {
        checker = std::make_shared<const NBSpellChecker>();
        shared = checker;
    }
    return checker;
}

void NBMessageEditorView::setContinuousSpellCheckingEnabled(bool enabled) {
    // Without this return, enabling twice would attach a second highlighter to the document and
    // lose the pointer to the first.
    if (enabled == isContinuousSpellCheckingEnabled())
        return;
    if (enabled) {
        m_speller = new NBSpellingHighlighter(document(), sharedSpellChecker());
        m_speller->rehighlight(); // now, not on the next turn of the event loop
    } else {
        delete m_speller; // takes its marks with it
        m_speller = nullptr;
    }
}

// Gives an empty list for null data or when no URL is local, which callers take as "not a file
// drop". In a mixed drop the other URLs are left out.
std::vector<std::string> NBMessageEditorView::localFiles(const QMimeData* source) {
    std::vector<std::string> paths;
    if (!source || !source->hasUrls())
        return paths;
    for (const QUrl& url : source->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

bool NBMessageEditorView::canInsertFromMimeData(const QMimeData* source) const {
    // With local files the handler alone decides. Without one they are refused, and do not fall
    // through to the base class as text.
    if (!localFiles(source).empty())
        return static_cast<bool>(m_fileHandler);
    return QuotingTextView::canInsertFromMimeData(source);
}

void NBMessageEditorView::insertFromMimeData(const QMimeData* source) {
    const std::vector<std::string> files = localFiles(source);
    if (files.empty()) {
        QuotingTextView::insertFromMimeData(source);
        return;
    }
    if (m_fileHandler)
        m_fileHandler(files);
}

bool NBMessageEditorView::hasAttachments() const {
    // Embedded objects appear in the plain text as U+FFFC, so finding that character is enough.
    return document()->toPlainText().contains(QChar::ObjectReplacementCharacter);
}

void NBMessageEditorView::keyPressEvent(QKeyEvent* event) {
    const QString chars = event->text();
    // Shift+Tab is swallowed here and never reaches the base class.
    if (event->key() == Qt::Key_Backtab) {
        event->accept();
        return;
    }
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!isReturn || chars.isEmpty() || hasMarkedText()) {
        QuotingTextView::keyPressEvent(event);
        return;
    }
    QTextCursor cursor = textCursor();
    const int p = cursor.selectionStart();
    // characterCount includes the final paragraph separator. For "abc" it is 4, so the end of the
    // text is 3.
    const int length = document()->characterCount() - 1;
    if (p == length) {
        // At the end: one line break, and the typing goes on unquoted.
        QTextCharFormat plain = levelZeroCharFormat();
        cursor.clearSelection();
        cursor.insertBlock(levelZeroBlockFormat(), plain);
        setTextCursor(cursor);
        // Has to follow setTextCursor, because the format applies where the view's cursor now
        // stands.
        setCurrentCharFormat(plain);
        ensureCursorVisible();
        event->accept();
        return;
    }
    if (quoteLevelAtLocation(p) == 0) {
        QuotingTextView::keyPressEvent(event);
        return;
    }
    // Inside a quotation: split it and open an empty unquoted line between.
    cursor.beginEditBlock();
    if (cursor.hasSelection())
        cursor.removeSelectedText();
    QTextCharFormat plain = levelZeroCharFormat();
    int q = cursor.position();
    QTextBlock block = document()->findBlock(q);
    // Take the quoted lines "abc" at 0 and "def" at 4. A caret at 4 moves back to 3, the end of
    // "abc", so one unquoted block inserted there separates the lines.
    if (q > 0 && q == block.position())
        q -= 1; // at the start of a quoted line: the split falls before it
    QTextBlock at = document()->findBlock(q);
    bool atLineEnd = q == at.position() + at.length() - 1 && at.next().isValid();
    cursor.setPosition(q);
    // In mid-line the rest must first become a quoted block of its own. With the caret at 5, "def"
    // splits into "d" and "ef", and the unquoted block then goes between them. At a line end this
    // step would only add an empty quoted line.
    if (!atLineEnd) {
        cursor.insertBlock(at.blockFormat(), cursor.charFormat());
        // insertBlock left the cursor at the start of the second half. Without going back to q,
        // the unquoted block would take in "ef" and strip its quote level.
        cursor.setPosition(q);
    }
    cursor.insertBlock(levelZeroBlockFormat(), plain);
    cursor.endEditBlock();
    setTextCursor(cursor);
    setCurrentCharFormat(plain);
    ensureCursorVisible();
    event->accept();
}
