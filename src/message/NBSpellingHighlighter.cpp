// SPDX-License-Identifier: MIT
#include "NBSpellingHighlighter.h"

#include "NBSpellChecker.h"

#include <QRegularExpression>
#include <QTextBlock>

namespace {

// Qt reports -1 as the previous state of the first block, which is not Signature, so a document
// starts out as body text.
enum BlockState { Body = 0, Signature = 1 };

// Skips a whole token such as "mp3" or a web address, whose letter runs would otherwise be checked
// as words.
bool isSkippedToken(QStringView token) {
    for (QChar c : token)
        if (c.isDigit() || c == QLatin1Char('@'))
            return true;
    return token.contains(QStringLiteral("://")) || token.startsWith(QStringLiteral("www."));
}

} // namespace

NBSpellingHighlighter::NBSpellingHighlighter(QTextDocument* document,
                                             std::shared_ptr<const NBSpellChecker> checker)
    : QSyntaxHighlighter(document), m_checker(std::move(checker)) {}

// Splits at white space first, so that one digit excludes its whole token, then checks the words
// inside each remaining token. In "see teh x2", x2 is skipped and an unknown "teh" is returned as
// start 4, length 3.
std::vector<std::pair<int, int>> NBSpellingHighlighter::misspeltWords(const QString& text,
                                                                      const NBSpellChecker& checker) {
    static const QRegularExpression tokens(QStringLiteral("\\S+"));
    // Letters with inner apostrophes ("don't"); marks belong to their letter.
    static const QRegularExpression words(
        QStringLiteral("\\p{L}[\\p{L}\\p{M}]*(?:['\\x{2019}]\\p{L}[\\p{L}\\p{M}]*)*"));
    std::vector<std::pair<int, int>> found;
    for (auto token = tokens.globalMatch(text); token.hasNext();) {
        const QRegularExpressionMatch t = token.next();
        if (isSkippedToken(t.capturedView()))
            continue;
        // Searching the full text from the token's start keeps offsets relative to the block, as
        // setFormat needs, but the matches can run on into later tokens, hence the break.
        for (auto word = words.globalMatch(text, t.capturedStart()); word.hasNext();) {
            const QRegularExpressionMatch w = word.next();
            if (w.capturedStart() >= t.capturedEnd())
                break;
            if (!checker.check(w.captured().toStdString()))
                found.emplace_back(static_cast<int>(w.capturedStart()), static_cast<int>(w.capturedLength()));
        }
    }
    return found;
}

// The signature begins at a line that is exactly "-- ", trailing space included, and each later
// block inherits the state from the one before.
void NBSpellingHighlighter::highlightBlock(const QString& text) {
    const bool inSignature = previousBlockState() == Signature || text == QStringLiteral("-- ");
    // This must come before the early return: following blocks read the state, and Qt highlights
    // the next block again when it changes.
    setCurrentBlockState(inSignature ? Signature : Body);
    if (inSignature || !m_checker || !m_checker->isAvailable() ||
        currentBlock().blockFormat().leftMargin() > 0)
        return;
    QTextCharFormat mark;
    mark.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    mark.setUnderlineColor(Qt::red);
    for (const auto& [start, length] : misspeltWords(text, *m_checker))
        setFormat(start, length, mark);
}
