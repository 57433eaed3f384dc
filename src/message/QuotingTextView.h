// SPDX-License-Identifier: MIT
// The text view under the article view and the composer's editor: text with
// quote levels (a paragraph's head indent divided by 12 points), shown with
// an indent, a colour per level and a thin coloured bar per level at the
// left. The text is the plain styled-text model (util::NBStyledText), which
// the view mirrors into its QTextDocument; attachment characters are drawn
// by the cells the view holds. The typing attributes live in a shared,
// locked object so a loading thread can build text with them.
// Main thread, except typingAttributes(), which any thread may use.
#pragma once

#include "NBStyledText.h"
#include "QuotingTypingAttributes.h"

#include <QTextEdit>

#include <map>
#include <memory>
#include <utility>

class NBAttachmentCell;
class NBAttachmentTextObject;
class QPrinter;
class QTextCursor;

class QuotingTextView : public QTextEdit {
    Q_OBJECT

public:
    static constexpr double kInsetWidth = 6;
    static constexpr double kInsetHeight = 7;

    explicit QuotingTextView(QWidget* parent = nullptr);
    ~QuotingTextView() override;

    static QColor colorForQuoteLevel(int32_t level);
    bool setQuoteLevel(int32_t level) { return m_typing->setQuoteLevel(level); }
    // New body font: typing attributes at level 0 and the widget's font.
    void setTextFont(const util::NBTextFont& font);
    util::NBTextAttributes textAttributes() const { return m_typing->textAttributes(); }
    const std::shared_ptr<QuotingTypingAttributes>& typingAttributes() const { return m_typing; }

    // Sets (relative false) or shifts (relative true) the quote level of every
    // line the range touches; other attributes stay.
    static void adjustQuoteLevel(util::NBStyledText& text, size_t location, size_t length, int32_t level,
                                 bool relative);
    // The part of the text that carries quote bars: (location, length).
    virtual std::pair<size_t, size_t> quotableRange() const;

    // The shown text and its mirror in the document.
    const util::NBStyledText& styledText() const { return m_text; }
    void setStyledText(util::NBStyledText text);
    void appendStyledText(const util::NBStyledText& text);
    // Replaces everything from `location` on.
    void replaceStyledText(size_t location, const util::NBStyledText& tail);

    // The cells that draw attachment characters, by the attachment they stand for.
    void setAttachmentCell(const util::NBFileWrapper* attachment, std::shared_ptr<NBAttachmentCell> cell);
    NBAttachmentCell* attachmentCell(const util::NBFileWrapper* attachment) const;
    std::shared_ptr<NBAttachmentCell> sharedAttachmentCell(const util::NBFileWrapper* attachment) const;
    void clearAttachmentCells();

    // Positions between the model (characters) and the document (UTF-16).
    int documentPosition(size_t index) const;
    size_t textIndex(int position) const;
    // The selection in model characters: (location, length).
    std::pair<size_t, size_t> selectedRange() const;
    // The model index under a point of the viewport; npos when none.
    size_t indexAt(const QPoint& point) const;

    // Prints a copy of the text: no side margins, 9 points top and bottom.
    void print(QPrinter& printer) const;

    // The document read back as styled text (paragraph indents as quote
    // levels); attachment characters keep the files they were mirrored with.
    util::NBStyledText styledTextFromDocument() const;
    static QFont qtFont(const util::NBTextFont& font);
    static QColor qtColor(const util::NBTextColor& color);

    // The find commands, carried out by the shared find panel on this view.
    void takeFindStringFromSelection();
    void jumpToSelection();
    void findPrevious();
    void findNext();
    void orderFrontFindPanel();

protected:
    void paintEvent(QPaintEvent* event) override;
    // Extra block formatting after a mirror (the article view's header block).
    virtual void didMirror() {}
    // Takes the text edited in the document as the model, without mirroring it back.
    void adoptDocumentText() { m_text = styledTextFromDocument(); }

private:
    void mirrorFrom(QTextCursor& cursor, const util::NBStyledText& text);
    void applyInsets();

    std::shared_ptr<QuotingTypingAttributes> m_typing = std::make_shared<QuotingTypingAttributes>();
    util::NBStyledText m_text;
    std::map<quintptr, std::shared_ptr<NBAttachmentCell>> m_cells;
    // The files behind the attachment characters mirrored into the document,
    // so text read back from the document keeps them.
    std::map<quintptr, std::shared_ptr<const util::NBFileWrapper>> m_attachmentFiles;
    NBAttachmentTextObject* m_textObject = nullptr;
};
