// SPDX-License-Identifier: MIT
// The composer's personality and signature menus, the attribution line, text
// attachments, plain and rich text and the commands it forwards to its editor.
#include "NBMessageComposerController.h"

#include "AlertPresenter.h"
#include "DateStyleFormatter.h"
#include "LocalizedStrings.h"
#include "NBAppPrefKeys.h"
#include "NBFileAttachmentCell.h"
#include "NBImageAttachmentCell.h"
#include "NBMessageEditorView.h"
#include "NBPersonalitySettings.h"
#include "NBSourceListNodeServices.h"
#include "UserDefaults.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QPointer>
#include <QTextCursor>

#include <cstdlib>

namespace {

// Menu entries and alert texts go through the localization table here, which hands back UTF-8 that
// Qt widgets need as a QString.
QString loc(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

// Decodes through NBStyledText so that the result counts characters just as a message body does. A
// signature with one "é" has two bytes there but one character, and offsets into the body must use
// the latter.
std::u32string u32(const std::string& utf8) {
    return util::NBStyledText(utf8).characters();
}

// The size test has to come first: with a tail longer than the text the unsigned subtraction would
// wrap around and compare would throw.
bool endsWith(const std::u32string& text, const std::u32string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The first "##KEY:format##" of a custom attribution line: the format, and
// the line with the colon and format cut out. No closing "##": the default.
std::string takeFormat(std::string& line, const std::string& key, const std::string& fallback) {
    const std::string token = "##" + key + ":";
    const size_t at = line.find(token);
    if (at == std::string::npos)
        return fallback;
    // The format begins right behind the colon and runs to the next "##". On either early return
    // the line stays untouched, so an unclosed token remains in it as typed.
    const size_t start = at + token.size();
    const size_t end = line.find("##", start);
    if (end == std::string::npos)
        return fallback;
    std::string format = line.substr(start, end - start);
    // Cuts from the colon up to, but not including, the closing "##", which leaves the plain token
    // for replaceAll. For "##DATE:yyyy##" the token has 7 characters, start is 7 and end 11; the
    // format is "yyyy", and erasing 5 characters from position 6 gives "##DATE##".
    line.erase(at + token.size() - 1, end - (at + token.size() - 1));
    return format;
}

void replaceAll(std::string& text, const std::string& token, const std::string& value) {
    // The search resumes behind the inserted value, so a value that itself contains the token is
    // not expanded again and cannot keep the loop running.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

} // namespace

// Uses the custom line from the defaults if there is one, else the localized sentence with medium
// date and short time. It is static and reads nothing but its arguments and the localized text, so
// it needs no window. A post without a date is formatted as second 0 of 1970.
std::string NBMessageComposerController::attributionLine(const platform::UserDefaults& defaults,
                                                         std::optional<double> date,
                                                         const std::string& name) {
    const double when = date.value_or(0);
    // An unset preference and an empty one are treated alike: both lead to the localized line.
    std::string custom = defaults.stringForKey(platform::NBPrefKeyCustomAttributionLine).value_or("");
    if (custom.empty()) {
        DateStyleFormatter formatter;
        formatter.setStyles(DateStyle::Medium, DateStyle::Short);
        std::string line = platform::localizedString("On %@, %@ said:");
        // Newer ICU puts narrow no-break spaces in times; posting encodings
        // such as ISO Latin-1 have none.
        QString formatted = formatter.format(when);
        formatted.replace(QChar(0x202F), QLatin1Char(' ')).replace(QChar(0x00A0), QLatin1Char(' '));
        const std::string dateText = formatted.toStdString();
        // The first "%@" takes the date and the second the name, so a translation must keep that
        // order. The second search starts behind the inserted date, and a line with fewer
        // placeholders just leaves out what has no place.
        if (size_t at = line.find("%@"); at != std::string::npos) {
            line.replace(at, 2, dateText);
            if (size_t second = line.find("%@", at + dateText.size()); second != std::string::npos)
                line.replace(second, 2, name);
        }
        return line;
    }
    // Both formats must be cut out before any replacing, because replaceAll looks for the bare
    // "##DATE##" and "##TIME##" that takeFormat leaves behind. Only the first format of each kind
    // is read; further bare tokens of that kind share it.
    const std::string dateFormat = takeFormat(custom, "DATE", "YYYY-MM-dd");
    const std::string timeFormat = takeFormat(custom, "TIME", "HH:mm:ss Z");
    DateStyleFormatter formatter;
    formatter.setPattern(QString::fromStdString(dateFormat));
    replaceAll(custom, "##DATE##", formatter.format(when).toStdString());
    formatter.setPattern(QString::fromStdString(timeFormat));
    replaceAll(custom, "##TIME##", formatter.format(when).toStdString());
    // The name goes in last, so a poster whose name contains "##DATE##" or "##TIME##" has it
    // quoted literally instead of expanded.
    replaceAll(custom, "##NAME##", name);
    return custom;
}

// Rebuilds the menu from the stored signatures. Each item carries a tag as its data, and
// signaturePopupChanged works with that tag, not with the row. Selecting the first row here does
// not touch the body.
void NBMessageComposerController::populateSignaturesPopup() {
    m_signaturesPopup->clear();
    const auto signatures = NBPersonalitySettings(*m_context.defaults).signatures();
    if (signatures.empty()) {
        // The placeholder has tag 0 like a first signature would. signaturePopupChanged compares
        // tags with the number of signatures, so with none stored nothing is appended.
        m_signaturesPopup->addItem(loc("No Signatures"), 0);
        m_signaturesPopup->setEnabled(false);
        return;
    }
    m_signaturesPopup->setEnabled(true);
    for (size_t i = 0; i < signatures.size(); ++i)
        m_signaturesPopup->addItem(
            QString::fromStdString(signatures[i].description.value_or("New Signature")), static_cast<int>(i));
    m_signaturesPopup->insertSeparator(m_signaturesPopup->count());
    // The separator takes the number after the last signature as its tag. With two signatures the
    // rows carry 0, 1, 2 (separator), -1 (none) and -2 (random).
    m_signaturesPopup->setItemData(m_signaturesPopup->count() - 1, static_cast<int>(signatures.size()));
    m_signaturesPopup->addItem(loc("None"), kNoSignature);
    if (signatures.size() >= 2)
        m_signaturesPopup->addItem(loc("Use Random Signature"), kRandomSignature);
    m_signaturesPopup->setCurrentIndex(0);
}

// Fills the menu and then applies the selected personality at once. The signature menu must be
// filled before this runs, since personalitiesPopupChanged looks up the personality's signature in
// it.
void NBMessageComposerController::populatePersonalitiesPopup() {
    m_personalitiesPopup->clear();
    const auto personalities = NBPersonalitySettings(*m_context.defaults).personalities();
    if (personalities.empty()) {
        m_personalitiesPopup->addItem(loc("No Personalities"));
        m_personalitiesPopup->setEnabled(false);
        return;
    }
    m_personalitiesPopup->setEnabled(true);
    for (const auto& p : personalities)
        m_personalitiesPopup->addItem(QString::fromStdString(p.fullName));
    std::optional<std::string> preselected =
        m_newsgroupNode ? m_newsgroupNode->selectedPersonality() : std::nullopt;
    // The newsgroup node's remembered personality wins over the first one. If that name is no
    // longer in the menu, findText gives -1, nothing is selected and personalitiesPopupChanged
    // returns without changing the fields.
    if (preselected)
        m_personalitiesPopup->setCurrentIndex(
            m_personalitiesPopup->findText(QString::fromStdString(*preselected)));
    else
        m_personalitiesPopup->setCurrentIndex(0);
    personalitiesPopupChanged();
}

// Carries the chosen personality into the window: it is remembered on the newsgroup node, fills
// name and email, and selects its signature. Empty values leave the fields as they are, so text
// already there survives.
void NBMessageComposerController::personalitiesPopupChanged() {
    const int index = m_personalitiesPopup->currentIndex();
    const auto personalities = NBPersonalitySettings(*m_context.defaults).personalities();
    // Covers an empty selection as well as a stored list that has become shorter than the menu,
    // since the personalities are read afresh here.
    if (index < 0 || static_cast<size_t>(index) >= personalities.size())
        return;
    const NBPersonality& p = personalities[static_cast<size_t>(index)];
    if (m_newsgroupNode && m_newsgroupNode->selectedPersonality() != p.fullName)
        m_newsgroupNode->setSelectedPersonality(p.fullName);
    if (!p.fullName.empty())
        m_nameField->setText(QString::fromStdString(p.fullName));
    if (!p.emailAddress.empty())
        m_emailField->setText(QString::fromStdString(p.emailAddress));
    // A personality without a stored signature gets tag 0, the first one. The negative tags for
    // none and random pass the bound too and are found by their data.
    const int64_t v = p.signature.value_or(0);
    if (v < m_signaturesPopup->count()) {
        m_signaturesPopup->setCurrentIndex(m_signaturesPopup->findData(static_cast<int>(v)));
        signaturePopupChanged();
    }
}

// Swaps the signature at the end of the body: the old one is removed from a copy, the choice is
// stored with the personality, the new one is appended, and the copy goes back into the editor
// with the selection restored. Changing signatures does not by itself make an unedited window
// count as edited.
void NBMessageComposerController::signaturePopupChanged() {
    int t = m_signaturesPopup->currentIndex() >= 0 ? m_signaturesPopup->currentData().toInt() : 0;
    // m_selectedSignature holds the drawn position after a random choice, never the random tag, so
    // choosing random again gets past this test and draws anew.
    if (t == m_selectedSignature)
        return;
    const bool wasEdited = m_edited;
    util::NBStyledText body = m_editorView->bodyText();
    NBPersonalitySettings settings(*m_context.defaults);
    const auto signatures = settings.signatures();
    const int count = static_cast<int>(signatures.size());
    if (m_selectedSignature >= 0 && m_selectedSignature < count) {
        const std::u32string old =
            u32("\n-- \n" + signatures[static_cast<size_t>(m_selectedSignature)].text.value_or(""));
        // The old signature is removed only if the body still ends with exactly its separator and
        // text. One the user has changed or written below stays, and the new one follows it.
        if (endsWith(body.characters(), old))
            body.deleteCharacters(body.length() - old.size(), old.size());
    }
    // Read while the editor still holds the old text, because setBodyText below replaces it. The
    // offsets may therefore lie beyond the new body and are clamped further down.
    const auto [location, length] = m_editorView->selectedRange();
    // The choice goes back into the personality; this write must not rebuild the menus.
    const int personality = m_personalitiesPopup->isEnabled() ? m_personalitiesPopup->currentIndex() : -1;
    if (personality >= 0) {
        m_personalitiesToken = {};
        // Stored before the draw below, so the personality keeps the random tag rather than the
        // one signature that happened to be drawn for this window.
        settings.setPersonalitySignature(static_cast<size_t>(personality), t);
        observeSettings();
    }
    if (t == kRandomSignature && count > 0) {
        const size_t draw = m_context.random ? m_context.random(static_cast<size_t>(count))
                                             : static_cast<size_t>((::random() >> 4) % count);
        t = static_cast<int>(draw);
    }
    m_selectedSignature = t;
    if (t >= 0 && t < count && signatures[static_cast<size_t>(t)].text) {
        const std::string appended = "\n-- \n" + *signatures[static_cast<size_t>(t)].text;
        util::NBTextAttributes attributes;
        attributes.headIndent = 0;
        body.append(appended, attributes);
        const util::NBTextFont font = messageFont();
        body.changeAttributes(0, body.length(), [&](util::NBTextAttributes& a) { a.font = font; });
        const size_t k = u32(appended).size();
        // Greys the separator and the signature but not the newline before them. For the signature
        // "Ann" the appended text is "\n-- \nAnn" with 8 characters, of which the last 7 turn
        // grey.
        body.changeAttributes(body.length() - (k - 1), k - 1, [](util::NBTextAttributes& a) {
            a.foregroundColor = util::NBTextColor{0.5, 0.5, 0.5, 1};
        });
    }
    m_quietEdits = true;
    m_editorView->setBodyText(body);
    m_quietEdits = false;
    QTextCursor cursor = m_editorView->textCursor();
    // Fits the old selection into the new body. With 10 characters left, a selection starting at
    // 12 becomes a cursor at 10, and one from 8 to 13 shrinks to 8 to 10. Body offsets go through
    // documentPosition before they serve as cursor positions.
    if (body.length() < location) {
        cursor.setPosition(m_editorView->documentPosition(body.length()));
    } else if (body.length() < location + length) {
        cursor.setPosition(m_editorView->documentPosition(location));
        cursor.setPosition(m_editorView->documentPosition(body.length()), QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(m_editorView->documentPosition(location));
        cursor.setPosition(m_editorView->documentPosition(location + length), QTextCursor::KeepAnchor);
    }
    m_editorView->setTextCursor(cursor);
    if (!wasEdited)
        setEdited(false);
}

// Searches from the end, so a separator inside quoted text further up does not cut the body short.
// The newline before the separator stays: "Hi\n-- \nAnn" gives "Hi\n". Without a separator the
// whole body is returned.
util::NBStyledText NBMessageComposerController::textWithoutSignature() const {
    util::NBStyledText body = m_editorView->bodyText();
    const std::u32string& chars = body.characters();
    const size_t at = chars.rfind(U"-- \n");
    return at == std::u32string::npos ? body : body.substring(0, at);
}

// Keeps m_isRichText in step with the text. The first formatting in a window held to plain text
// asks the user; after "Convert" m_plainTextForced is off and later formatting is accepted without
// asking until makePlainText sets it again.
void NBMessageComposerController::textDidChange() {
    if (m_askingToConvert)
        return;
    // Quote levels, the message font and the signature's grey are not
    // formatting; bold, a link or a colour the user gave the text are.
    const bool rich = m_editorView->hasFormattedText();
    if (!rich) {
        m_isRichText = false;
        return;
    }
    if (!m_plainTextForced) {
        m_isRichText = true;
        return;
    }
    // Stays set while the sheet is open, so that further changes to the text do not bring up a
    // second one.
    m_askingToConvert = true;
    AlertRequest request;
    request.messageText = loc("Convert this message to rich text format?");
    request.informativeText =
        loc("Changing the style or formatting requires that this message be converted to rich text format.");
    request.defaultButton = loc("Convert");
    request.alternateButton = loc("Keep Plain");
    // The answer arrives later, when the window may already be deleted; the QPointer is null then
    // and the callback does nothing.
    QPointer<NBMessageComposerController> self(this);
    m_context.alerts->beginSheet(this, request, [self](int code) {
        if (!self)
            return;
        self->m_askingToConvert = false;
        if (code == AlertPresenter::DefaultReturn) {
            self->m_plainTextForced = false;
            self->m_isRichText = true;
        } else {
            self->makePlainText();
        }
    });
}

// Resets the font everywhere, and colour, link and underline only up to the signature separator,
// so the signature keeps its grey. Afterwards the window is held to plain text again and new
// formatting prompts once more.
void NBMessageComposerController::makePlainText() {
    util::NBStyledText body = m_editorView->bodyText();
    const util::NBTextFont font = m_textFont;
    body.changeAttributes(0, body.length(), [&](util::NBTextAttributes& a) { a.font = font; });
    const size_t signature = body.characters().rfind(U"-- \n");
    const size_t end = signature == std::u32string::npos ? body.length() : signature;
    body.changeAttributes(0, end, [](util::NBTextAttributes& a) {
        // Only text without a head indent loses its colour; indented text keeps the one it has.
        if (a.headIndent.value_or(0) == 0)
            a.foregroundColor = util::NBTextColor{};
        a.link.reset();
        a.underline.reset();
    });
    m_quietEdits = true;
    m_editorView->setBodyText(body);
    m_quietEdits = false;
    // Typing goes on plain too.
    QTextCharFormat plain;
    plain.setFont(QuotingTextView::qtFont(m_textFont));
    plain.setForeground(Qt::black);
    m_editorView->setCurrentCharFormat(plain);
    m_isRichText = false;
    m_plainTextForced = true;
}

namespace {

// A picture cell for a file that reads as a picture, else a file cell.
std::shared_ptr<NBAttachmentCell> attachmentCellFor(const util::NBFileWrapper& file) {
    const std::string& name = file.preferredFilename.empty() ? file.filename : file.preferredFilename;
    const QByteArray suffix = QFileInfo(QString::fromStdString(name)).suffix().toLower().toLatin1();
    QImage image;
    // A picture needs both a known suffix and contents that decode. The suffix is lowercased to
    // match Qt's list, so "photo.PNG" counts, while a text file named ".png" fails to load and
    // gets a file cell.
    if (QImageReader::supportedImageFormats().contains(suffix) &&
        image.loadFromData(reinterpret_cast<const uchar*>(file.contents.data()),
                           static_cast<int>(file.contents.size())))
        return std::make_shared<NBImageAttachmentCell>(image);
    auto cell = std::make_shared<NBFileAttachmentCell>();
    cell->setFilename(name);
    cell->setSizeBytes(file.contents.size());
    return cell;
}

} // namespace

void NBMessageComposerController::giveAttachmentsCells(const util::NBStyledText& text) {
    for (const util::NBStyledText::Run& run : text.runs()) {
        const util::NBFileWrapper* file = run.attributes.attachment.get();
        // Cells are looked up by the address of the file wrapper. A file that has its cell already
        // keeps it, so calling this again for the same text is harmless.
        if (file && !m_editorView->attachmentCell(file))
            m_editorView->setAttachmentCell(file, attachmentCellFor(*file));
    }
}

// Collects the attachments in a separate text and puts it into the body only after the last file
// was read. If one cannot be opened or is too big, the body stays as it was, without the files
// before it.
bool NBMessageComposerController::attachFiles(const std::vector<std::string>& paths) {
    util::NBStyledText body = m_editorView->bodyText();
    // Only the start of the selection counts: selected text is kept and ends up behind the
    // attachments.
    size_t at = std::min(m_editorView->selectedRange().first, body.length());
    util::NBStyledText inserted;
    for (const std::string& path : paths) {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QFileInfo info(file);
        const bool picture =
            QImageReader::supportedImageFormats().contains(info.suffix().toLower().toLatin1());
        // The picture test goes by suffix alone here, and a file of exactly 1048576 bytes still
        // passes.
        if (!picture && static_cast<uint64_t>(info.size()) > kMaxTextAttachmentSize) {
            // These three texts are not localized.
            AlertRequest request;
            request.messageText = QStringLiteral("File too big");
            request.informativeText = QStringLiteral(
                "Files larger than 1 MB should be uploaded as files instead of text attachments");
            m_context.alerts->runModal(request);
            return false;
        }
        auto wrapper = std::make_shared<util::NBFileWrapper>();
        wrapper->filename = info.fileName().toStdString();
        wrapper->preferredFilename = wrapper->filename;
        const QByteArray bytes = file.readAll();
        wrapper->contents.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
        // Has to come before appendAttachment, which takes the wrapper by move and leaves this
        // pointer empty.
        m_editorView->setAttachmentCell(wrapper.get(), attachmentCellFor(*wrapper));
        util::NBTextAttributes attributes;
        attributes.headIndent = 0;
        inserted.appendAttachment(std::move(wrapper), attributes);
    }
    util::NBStyledText result = body.substring(0, at);
    result.append(inserted);
    result.append(body.substring(at, body.length() - at));
    m_editorView->setBodyText(result);
    QTextCursor cursor = m_editorView->textCursor();
    // Puts the cursor behind the last inserted attachment, so typing continues there.
    cursor.setPosition(m_editorView->documentPosition(at + inserted.length()));
    m_editorView->setTextCursor(cursor);
    setEdited(true);
    return true;
}

// This and the two quote commands below act on the editor's own selection. None of them sets the
// edited mark or the rich text state here.
void NBMessageComposerController::unscrambleText() {
    m_editorView->unscrambleSelectedText();
}

void NBMessageComposerController::increaseQuoteLevel() {
    m_editorView->increaseQuoteLevelForSelection();
}

void NBMessageComposerController::decreaseQuoteLevel() {
    m_editorView->decreaseQuoteLevelForSelection();
}
