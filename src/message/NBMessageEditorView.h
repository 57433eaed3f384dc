// SPDX-License-Identifier: MIT
// The body editor of a compose window: a quoting text view whose paragraphs
// carry quote levels (12 points of indent each), read back by the MIME body
// writer as ">" prefixes. Return leaves quoted text instead of continuing
// it, pasted text can be quoted, the quote level of the selected lines goes
// up or down, and ROT13 scrambles the selection or the whole body.
//
// Main thread; owned by its parent widget.
#pragma once

#include "QuotingTextView.h"

class NBMessageEditorView : public QuotingTextView {
public:
    explicit NBMessageEditorView(QWidget* parent = nullptr);

    // The body as styled text, the quote level of each line in its indent.
    util::NBStyledText bodyText() const { return styledTextFromDocument(); }
    void setBodyText(util::NBStyledText text);
    int32_t quoteLevelAtLocation(int position) const;

    void unscrambleSelectedText();
    void increaseQuoteLevelForSelection() { shiftQuoteLevel(1); }
    void decreaseQuoteLevelForSelection() { shiftQuoteLevel(-1); }
    void pasteAsQuotation();
    bool hasAttachments() const;
    bool hasFormattedText() const { return false; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void shiftQuoteLevel(int32_t delta);
    bool hasMarkedText() const;
    // Shifts (relative) the quote level of every block touched by [from, to].
    void adjustBlocks(int from, int to, int32_t level, bool relative);
    QTextBlockFormat levelZeroBlockFormat() const;
    QTextCharFormat levelZeroCharFormat();
};
