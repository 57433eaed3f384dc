// SPDX-License-Identifier: MIT
// The body editor of a compose window: a quoting text view whose paragraphs
// carry quote levels (12 points of indent each), read back by the MIME body
// writer as ">" prefixes. Return leaves quoted text instead of continuing
// it, pasted text can be quoted, the quote level of the selected lines goes
// up or down, and ROT13 scrambles the selection or the whole body. Files
// dropped or pasted go to the file handler (the composer attaches them), and
// misspelt words are marked as the user types when spell checking is on.
//
// Main thread; owned by its parent widget.
#pragma once

#include "QuotingTextView.h"

#include <functional>
#include <string>
#include <vector>

class NBSpellChecker;
class NBSpellingHighlighter;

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
    // Whether the text outside quotations and the signature carries what
    // plain text cannot: bold, italics, underline, strike-out, a link, a
    // colour other than black or a font other than the text font.
    bool hasFormattedText() const;

    // Marks misspelt words as they are typed (the shared dictionary of the
    // user's language), or stops marking them.
    void setContinuousSpellCheckingEnabled(bool enabled);
    bool isContinuousSpellCheckingEnabled() const { return m_speller != nullptr; }
    static std::shared_ptr<const NBSpellChecker> sharedSpellChecker();

    // Receives local files dropped or pasted into the editor (paths); without
    // a handler they are refused.
    void setFileHandler(std::function<void(const std::vector<std::string>&)> handler) {
        m_fileHandler = std::move(handler);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void shiftQuoteLevel(int32_t delta);
    bool hasMarkedText() const;
    // Shifts (relative) the quote level of every block touched by [from, to].
    void adjustBlocks(int from, int to, int32_t level, bool relative);
    QTextBlockFormat levelZeroBlockFormat() const;
    QTextCharFormat levelZeroCharFormat();
    static std::vector<std::string> localFiles(const QMimeData* source);

    NBSpellingHighlighter* m_speller = nullptr;
    std::function<void(const std::vector<std::string>&)> m_fileHandler;
};
