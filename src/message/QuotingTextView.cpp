// SPDX-License-Identifier: MIT
#include "QuotingTextView.h"

#include "NBAttachmentCell.h"
#include "NBAttachmentTextObject.h"
#include "TextFinder.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include <cmath>

namespace {

bool isLineEnd(char32_t c) {
    return c == U'\n' || c == U'\r';
}

} // namespace

// A size of zero or less becomes 12, since Qt rejects point sizes that aren't positive.
QFont QuotingTextView::qtFont(const util::NBTextFont& font) {
    QFont f(QString::fromStdString(font.family));
    f.setPointSizeF(font.pointSize > 0 ? font.pointSize : 12);
    f.setBold(font.bold);
    f.setItalic(font.italic);
    return f;
}

QColor QuotingTextView::qtColor(const util::NBTextColor& c) {
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                            static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

// The reverse of mirrorFrom: each block becomes a paragraph, its left margin the head indent, and
// each fragment a run with font, colour, link and underline. The model isn't touched here;
// adoptDocumentText stores the result.
util::NBStyledText QuotingTextView::styledTextFromDocument() const {
    util::NBStyledText text;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        util::NBTextAttributes blockAttributes;
        blockAttributes.headIndent = block.blockFormat().leftMargin();
        blockAttributes.centered = (block.blockFormat().alignment() & Qt::AlignHCenter) != 0;
        // Holds the attributes for the paragraph's line end: those of its last fragment, or just
        // the block's own in an empty paragraph.
        util::NBTextAttributes last = blockAttributes;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            QTextCharFormat f = fragment.charFormat();
            util::NBTextAttributes a = blockAttributes;
            QFont font = f.font();
            a.font =
                util::NBTextFont{font.family().toStdString(), font.pointSizeF() > 0 ? font.pointSizeF() : 12,
                                 font.bold(), font.italic()};
            if (f.foreground().style() != Qt::NoBrush) {
                QColor c = f.foreground().color();
                a.foregroundColor = util::NBTextColor{c.redF(), c.greenF(), c.blueF(), c.alphaF()};
            }
            if (f.isAnchor() && !f.anchorHref().isEmpty())
                a.link = f.anchorHref().toStdString();
            if (f.fontUnderline())
                a.underline = 1;
            // An attachment is recognised by its object type, and the key in its format leads back
            // to the file. If the key isn't known, the character is kept as ordinary text.
            if (f.objectType() == NBAttachmentTextObject::kObjectType) {
                auto file = m_attachmentFiles.find(
                    f.property(NBAttachmentTextObject::kCellProperty).value<quintptr>());
                if (file != m_attachmentFiles.end()) {
                    // Qt joins neighbouring characters of equal format into one fragment, so the
                    // same attachment twice in a row arrives as one fragment of length 2.
                    for (qsizetype i = 0; i < fragment.length(); ++i)
                        text.appendAttachment(file->second, a);
                    last = a;
                    continue;
                }
            }
            text.append(fragment.text().toStdString(), a);
            last = a;
        }
        // Only gaps between blocks become line ends, so the text doesn't grow by one at every
        // round trip.
        if (block.next().isValid())
            text.append("\n", last);
    }
    return text;
}

QuotingTextView::QuotingTextView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    // setReadOnly resets the interaction flags, so these have to be set after it.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse);
    applyInsets();
    // The callback looks the cell up each time it is asked, so cells may be set, replaced or
    // cleared after the text has been mirrored. It yields null for a key without a cell.
    m_textObject = new NBAttachmentTextObject(
        [this](quintptr key) -> NBAttachmentCell* {
            auto it = m_cells.find(key);
            return it == m_cells.end() ? nullptr : it->second.get();
        },
        this);
    document()->documentLayout()->registerHandler(NBAttachmentTextObject::kObjectType, m_textObject);
    setTextFont(m_typing->font());
}

void QuotingTextView::applyInsets() {
    // setDocumentMargin writes its value into the root frame's format, so it must come before the
    // four margins, or it would overwrite them.
    document()->setDocumentMargin(0);
    QTextFrameFormat root = document()->rootFrame()->frameFormat();
    root.setLeftMargin(kInsetWidth);
    root.setRightMargin(kInsetWidth);
    root.setTopMargin(kInsetHeight);
    root.setBottomMargin(kInsetHeight);
    document()->rootFrame()->setFrameFormat(root);
}

QuotingTextView::~QuotingTextView() {
    // The document's layout may still ask for cells while the widget goes.
    document()->documentLayout()->unregisterHandler(NBAttachmentTextObject::kObjectType, m_textObject);
}

QColor QuotingTextView::colorForQuoteLevel(int32_t level) {
    return qtColor(QuotingTypingAttributes::colorForQuoteLevel(level));
}

// Text already in the document carries its font in its character formats and keeps it until it is
// mirrored again. The new font serves later runs that name none.
void QuotingTextView::setTextFont(const util::NBTextFont& font) {
    m_typing->setTextFont(font);
    setFont(qtFont(font));
    document()->setDefaultFont(qtFont(font));
    viewport()->update();
}

// The range is first widened to whole lines, without the last line's end. In "ab\ncdef\ngh",
// location 4 and length 1 become the four characters from 3 to 6, "cdef". An empty line alone
// leaves nothing to change.
void QuotingTextView::adjustQuoteLevel(util::NBStyledText& text, size_t location, size_t length,
                                       int32_t level, bool relative) {
    const std::u32string& chars = text.characters();
    size_t start = std::min(location, chars.size());
    while (start > 0 && !isLineEnd(chars[start - 1]))
        --start;
    size_t end = std::min(location + length, chars.size());
    while (end < chars.size() && !isLineEnd(chars[end]))
        ++end;
    if (end <= start)
        return;
    text.changeAttributes(start, end - start, [level, relative](util::NBTextAttributes& a) {
        double indent = level * util::kQuoteLevelIndent;
        // A relative change starts from the indent already there, so lines of different levels
        // keep their distance. Indent 12 with level 1 gives 24, and results below zero stop at
        // zero, the unquoted level.
        if (relative)
            indent += a.headIndent.value_or(0);
        if (indent < 0)
            indent = 0;
        a.headIndent = indent;
        // The colour follows the final indent rather than the level passed in, rounded down: an
        // indent of 30 takes the colour of level 2.
        a.foregroundColor = QuotingTypingAttributes::colorForQuoteLevel(
            static_cast<int32_t>(indent / util::kQuoteLevelIndent));
    });
}

std::pair<size_t, size_t> QuotingTextView::quotableRange() const {
    return {0, m_text.length()};
}

// The order matters: the text is mirrored before it is moved from, and didMirror runs last so that
// an override finds both model and document up to date.
void QuotingTextView::setStyledText(util::NBStyledText text) {
    document()->clear();
    // Clearing resets the root frame, and with it the text inset.
    applyInsets();
    QTextCursor cursor(document());
    mirrorFrom(cursor, text);
    m_text = std::move(text);
    didMirror();
}

// The text continues the last paragraph, which keeps its indent and alignment unless it is still
// empty. Nothing before it is laid down again.
void QuotingTextView::appendStyledText(const util::NBStyledText& text) {
    if (text.empty())
        return;
    m_text.append(text);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    mirrorFrom(cursor, text);
    didMirror();
}

// A location past the end is taken as the end, which makes this an append.
void QuotingTextView::replaceStyledText(size_t location, const util::NBStyledText& tail) {
    location = std::min(location, m_text.length());
    QTextCursor cursor(document());
    // documentPosition counts through m_text, so it must be asked while the model still holds the
    // old text.
    cursor.setPosition(documentPosition(location));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    util::NBStyledText head = m_text.substring(0, location);
    head.append(tail);
    m_text = std::move(head);
    mirrorFrom(cursor, tail);
    didMirror();
}

// Writes the runs at the cursor, one text block per paragraph, and leaves the cursor after them.
// It doesn't change m_text; the callers keep the two in step, because documentPosition and
// textIndex rely on them matching character for character.
void QuotingTextView::mirrorFrom(QTextCursor& cursor, const util::NBStyledText& text) {
    const std::u32string& chars = text.characters();
    const util::NBTextFont defaultFont = m_typing->font();
    // The edit block makes the whole insertion one change, so the document is laid out once and
    // not after each run.
    cursor.beginEditBlock();
    for (const auto& run : text.runs()) {
        const util::NBTextAttributes& a = run.attributes;
        QTextCharFormat format;
        format.setFont(qtFont(a.font.value_or(defaultFont)));
        if (a.foregroundColor)
            format.setForeground(qtColor(*a.foregroundColor));
        if (a.underline.value_or(0))
            format.setFontUnderline(true);
        if (a.link) {
            format.setAnchor(true);
            format.setAnchorHref(QString::fromStdString(*a.link));
        }
        QTextBlockFormat block;
        block.setLeftMargin(a.headIndent.value_or(0));
        block.setAlignment(a.centered ? Qt::AlignHCenter : Qt::AlignLeft);
        if (a.attachment) {
            // The address is the key for both the file and its cell. Holding the file here also
            // keeps its address from being reused by another attachment while characters in the
            // document still refer to it.
            m_attachmentFiles[reinterpret_cast<quintptr>(a.attachment.get())] = a.attachment;
            QTextCharFormat object = format;
            object.setObjectType(NBAttachmentTextObject::kObjectType);
            object.setProperty(NBAttachmentTextObject::kCellProperty,
                               QVariant::fromValue(reinterpret_cast<quintptr>(a.attachment.get())));
            // Has to be read before inserting, since the cursor is no longer at the block's start
            // afterwards.
            const bool startsParagraph = cursor.atBlockStart();
            for (size_t i = 0; i < run.length; ++i)
                cursor.insertText(QString(QChar::ObjectReplacementCharacter), object);
            if (startsParagraph)
                cursor.setBlockFormat(block);
            continue;
        }
        size_t pos = run.location, end = run.location + run.length;
        while (pos < end) {
            size_t nl = chars.find(U'\n', pos);
            // A line end found beyond this run belongs to a later one, so the piece stops at the
            // run's end. A run "ab\ncd" gives "ab", a new block, then "cd".
            size_t pieceEnd = (nl == std::u32string::npos || nl >= end) ? end : nl;
            // A paragraph takes its first character's level and alignment, not
            // those of a later run or of its line end.
            const bool startsParagraph = cursor.atBlockStart();
            if (pieceEnd > pos)
                cursor.insertText(
                    QString::fromUcs4(chars.data() + pos, static_cast<qsizetype>(pieceEnd - pos)), format);
            if (startsParagraph)
                cursor.setBlockFormat(block);
            if (pieceEnd < end) {
                // The new block borrows this run's format for now; the next run to write at its
                // start replaces it. After a final line end it stays as the format of the empty
                // last paragraph.
                cursor.insertBlock(block, format);
                pos = pieceEnd + 1;
            } else {
                pos = end;
            }
        }
    }
    cursor.endEditBlock();
}

// The attachment serves only as a key and isn't dereferenced. A second cell for the same
// attachment replaces the first, and no repaint is asked for here.
void QuotingTextView::setAttachmentCell(const util::NBFileWrapper* attachment,
                                        std::shared_ptr<NBAttachmentCell> cell) {
    m_cells[reinterpret_cast<quintptr>(attachment)] = std::move(cell);
}

// The pointer is borrowed: the view may drop the cell when it is replaced or cleared.
// sharedAttachmentCell is for callers that must keep it alive.
NBAttachmentCell* QuotingTextView::attachmentCell(const util::NBFileWrapper* attachment) const {
    auto it = m_cells.find(reinterpret_cast<quintptr>(attachment));
    return it == m_cells.end() ? nullptr : it->second.get();
}

std::shared_ptr<NBAttachmentCell>
QuotingTextView::sharedAttachmentCell(const util::NBFileWrapper* attachment) const {
    auto it = m_cells.find(reinterpret_cast<quintptr>(attachment));
    return it == m_cells.end() ? nullptr : it->second;
}

// The files in m_attachmentFiles stay, so text read back from the document still has its
// attachments.
void QuotingTextView::clearAttachmentCells() {
    m_cells.clear();
}

// Characters above 0xFFFF take two UTF-16 units in the document. With "a", one such character and
// "b", index 2 is position 3. An index past the end gives the end position, and the cost grows
// with the index.
int QuotingTextView::documentPosition(size_t index) const {
    const std::u32string& chars = m_text.characters();
    index = std::min(index, chars.size());
    size_t position = index;
    for (size_t i = 0; i < index; ++i)
        if (chars[i] > 0xFFFF)
            ++position;
    return static_cast<int>(position);
}

// A position inside a surrogate pair moves on to the character after it: in the same example
// position 2 gives index 2, as does 3. Negative positions give 0.
size_t QuotingTextView::textIndex(int position) const {
    const std::u32string& chars = m_text.characters();
    size_t units = 0, i = 0;
    while (i < chars.size() && units < static_cast<size_t>(std::max(0, position))) {
        units += chars[i] > 0xFFFF ? 2 : 1;
        ++i;
    }
    return i;
}

// The cursor's start never lies after its end, whichever way the user dragged, so the subtraction
// can't wrap; with no selection the length is 0.
std::pair<size_t, size_t> QuotingTextView::selectedRange() const {
    QTextCursor cursor = textCursor();
    size_t from = textIndex(cursor.selectionStart());
    size_t to = textIndex(cursor.selectionEnd());
    return {from, to - from};
}

size_t QuotingTextView::indexAt(const QPoint& point) const {
    // The layout works in document coordinates, so the scroll offsets are added to the viewport
    // point.
    QPointF documentPoint(point.x() + horizontalScrollBar()->value(),
                          point.y() + verticalScrollBar()->value());
    int position = document()->documentLayout()->hitTest(documentPoint, Qt::ExactHit);
    if (position < 0)
        return std::string::npos;
    return textIndex(position);
}

void QuotingTextView::print(QPrinter& printer) const {
    printer.setPageMargins(QMarginsF(0, 9, 0, 9), QPageLayout::Point);
    std::unique_ptr<QTextDocument> copy(document()->clone());
    // The clone has a layout of its own that knows no handlers; without this the attachments would
    // be missing from the print.
    copy->documentLayout()->registerHandler(NBAttachmentTextObject::kObjectType, m_textObject);
    copy->print(&printer);
}

// This and the other find commands first make this view the target, because the finder is shared
// and may still point at another view.
void QuotingTextView::takeFindStringFromSelection() {
    TextFinder::sharedInstance().setTarget(this);
    TextFinder::sharedInstance().takeFindStringFromSelection();
}

void QuotingTextView::jumpToSelection() {
    TextFinder::sharedInstance().setTarget(this);
    TextFinder::sharedInstance().jumpToSelection();
}

void QuotingTextView::findPrevious() {
    TextFinder::sharedInstance().setTarget(this);
    TextFinder::sharedInstance().findPrevious();
}

void QuotingTextView::findNext() {
    TextFinder::sharedInstance().setTarget(this);
    TextFinder::sharedInstance().findNext();
}

void QuotingTextView::orderFrontFindPanel() {
    TextFinder::sharedInstance().setTarget(this);
    TextFinder::sharedInstance().orderFrontFindPanel();
}

void QuotingTextView::paintEvent(QPaintEvent* event) {
    // The text is painted first, so the bars lie on top of it.
    QTextEdit::paintEvent(event);
    auto [location, length] = quotableRange();
    if (length == 0)
        return;
    QPainter painter(viewport());
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    double dx = -horizontalScrollBar()->value(), dy = -verticalScrollBar()->value();
    // The range is in model characters while blocks count UTF-16 units, so both ends are converted
    // before comparing.
    int lastPosition = documentPosition(location + length);
    double height = viewport()->height();
    for (QTextBlock block = document()->findBlock(documentPosition(location)); block.isValid();
         block = block.next()) {
        if (block.position() >= lastPosition)
            break;
        // The empty last line gets no bar.
        if (block.length() <= 1 && !block.next().isValid())
            break;
        double indent = block.blockFormat().leftMargin();
        if (indent <= 0)
            continue;
        QRectF rect = layout->blockBoundingRect(block).translated(dx, dy);
        if (rect.bottom() < 0)
            continue;
        // Blocks run downwards, so once one starts below the viewport the rest can't be visible.
        if (rect.top() > height)
            break;
        double x = kInsetWidth + 5 + dx;
        // An indent of 30 gives two bars, at x = 11 and x = 23 when not scrolled sideways. Each
        // spans the block's full height, so bars of neighbouring lines meet.
        int levels = static_cast<int>(std::floor(indent / util::kQuoteLevelIndent));
        for (int i = 1; i <= levels; ++i) {
            painter.fillRect(QRectF(x, rect.top(), 2, rect.height()), colorForQuoteLevel(i));
            x += util::kQuoteLevelIndent;
        }
    }
}
