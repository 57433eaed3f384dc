// SPDX-License-Identifier: MIT
// Marks misspelt words of an editable document with a red wavy underline as
// the user types. The marks are layout formats, not text attributes: they
// never reach the styled text that is posted. Quoted lines (an indent) and
// the signature (after a "-- " line) are not checked, nor are tokens holding
// digits, "@" or "://" (addresses, links, part numbers).
//
// Main thread; owned by the document it is attached to (QObject parent).
#pragma once

#include <QSyntaxHighlighter>

#include <memory>

class NBSpellChecker;

class NBSpellingHighlighter : public QSyntaxHighlighter {
public:
    NBSpellingHighlighter(QTextDocument* document, std::shared_ptr<const NBSpellChecker> checker);

    // The misspelt words of a line of text, as (start, length) in UTF-16 units.
    static std::vector<std::pair<int, int>> misspeltWords(const QString& text, const NBSpellChecker& checker);

protected:
    void highlightBlock(const QString& text) override;

private:
    std::shared_ptr<const NBSpellChecker> m_checker;
};
