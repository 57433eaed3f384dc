// SPDX-License-Identifier: MIT
#include "NBMessageComposerController.h"

#include "AlertPresenter.h"
#include "ButtonMnemonics.h"
#include "LocalizedStrings.h"
#include "Log.h"
#include "NBAppPrefKeys.h"
#include "NBApplicationServices.h"
#include "NBEngineDoor.h"
#include "NBFile.h"
#include "NBMessage.h"
#include "NBMessageDatabase.h"
#include "NBMessageEditorView.h"
#include "NBMessagePostOperation.h"
#include "NBNewsgroup.h"
#include "NBPersonalitySettings.h"
#include "NBPoster.h"
#include "NBPostMessage.h"
#include "NBServer.h"
#include "NNTPErr.h"
#include "NBSourceListNodeServices.h"
#include "StringEncoding.h"
#include "TextEncoding.h"
#include "UserDefaults.h"
#include "WindowFrameKeeper.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTextCharFormat>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Runs a compose window from opening to posting, saving or closing. It opens from a list item or
// from a stored message; after that the fields hold the truth, and postMessage() gathers them into
// one shared NBPostMessage used for both drafts and posts. sendMessage() checks the fields, queues
// the post and hides the window; postFinished() then closes it or brings it back with the error.
// The list of open windows, the running posts and the asked-to-quit flag are shared by the
// windows, so that quitting can wait for the last post.
QString loc(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

// Holds plain pointers that own nothing. The constructor adds a window and the destructor takes it
// out, which keeps deleted windows off the list.
std::vector<NBMessageComposerController*>& openList() {
    static std::vector<NBMessageComposerController*> list;
    return list;
}

// A list item's name or a poster's name as stored: header bytes kept as
// Latin-1 characters, decoded as an RFC 2047 line or in the given encoding.
std::string reread(const std::string& utf8, uint64_t encoding) {
    // A character above U+00FF cannot stand for a single byte, so such text is already decoded and
    // is returned as it is. Otherwise each character goes back to its byte, U+00E9 to 0xE9 for
    // example, and the bytes are decoded anew.
    const QString text = QString::fromStdString(utf8);
    for (QChar c : text)
        if (c.unicode() > 0xFF)
            return utf8;
    const QByteArray latin1 = text.toLatin1();
    const std::string bytes(latin1.constData(), static_cast<size_t>(latin1.size()));
    // The header form is tried first, the given encoding second; if both fail, the name stays as
    // stored.
    if (auto decoded = util::decodeHeaderLine(bytes))
        return *decoded;
    if (auto converted = util::zcStringWithEncoding(bytes, static_cast<platform::StringEncoding>(encoding)))
        return *converted;
    return utf8;
}

// An attachment's placeholder is a character of the styled text but not of the words. Left in, it
// would count as one more character that the chosen encoding has to hold.
std::string withoutAttachmentCharacters(const util::NBStyledText& text) {
    std::u32string chars = text.characters();
    std::erase(chars, util::kAttachmentCharacter);
    util::NBStyledText plain;
    plain.append(chars, {});
    return plain.utf8();
}

// The test ignores case but needs the space: "RE: x" counts as a reply, "Re:x" does not.
bool startsWithReply(const std::string& subject) {
    return QString::fromStdString(subject).toLower().startsWith(QStringLiteral("re: "));
}

} // namespace

// Qt deletes the window once a close is accepted. Callbacks that can run later therefore hold it
// through a QPointer and test that first.
NBMessageComposerController::NBMessageComposerController(const Context& context) : m_context(context) {
    setAttribute(Qt::WA_DeleteOnClose);
    buildWindow();
    openList().push_back(this);
}

NBMessageComposerController::~NBMessageComposerController() {
    std::erase(openList(), this);
}

std::vector<NBMessageComposerController*> NBMessageComposerController::openComposers() {
    return openList();
}

// The window belongs to itself from here on and is deleted when it closes, so the caller must not
// delete the pointer it gets.
NBMessageComposerController* NBMessageComposerController::composerControllerWithListItem(
    const Context& context, const NBRef<NBDatabaseObject>& item,
    const std::vector<std::shared_ptr<NBNewsgroup>>& groups, NBSourceListNodeServices* node,
    const std::optional<util::NBStyledText>& quotation) {
    auto* composer = new NBMessageComposerController(context);
    composer->openWithListItem(item, groups, node, quotation);
    return composer;
}

// Brings back the window that already holds an equal message instead of opening a second one.
// postMessage() refreshes each open composer's message from its fields before the comparison, so
// what counts is what the window shows now. A null message gives null.
NBMessageComposerController*
NBMessageComposerController::composerControllerForPostMessage(const Context& context,
                                                              std::shared_ptr<NBPostMessage> message) {
    if (!message)
        return nullptr;
    for (NBMessageComposerController* open : openList())
        if (auto built = open->postMessage(); built && built->isEqual(*message))
            return open;
    auto* composer = new NBMessageComposerController(context);
    composer->openWithPostMessage(std::move(message));
    return composer;
}

// Prefers the active window. If there is none, or it is this window or another composer, the first
// visible main window that is no composer is taken; if that fails too, placeOver() gets null.
void NBMessageComposerController::placeOverOpeningWindow() {
    QWidget* over = QApplication::activeWindow();
    if (!over || over == this || dynamic_cast<NBMessageComposerController*>(over))
        over = nullptr;
    if (!over)
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != this && top->isVisible() && qobject_cast<QMainWindow*>(top) &&
                !dynamic_cast<NBMessageComposerController*>(top)) {
                over = top;
                break;
            }
    WindowFrameKeeper::placeOver(this, over);
}

// The stored frame may lie on a screen that is no longer connected, so it is fitted to the screens
// of today, less the space taken by docks and bars.
void NBMessageComposerController::placeInFrame(const QRect& frame) {
    std::vector<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.push_back(screen->availableGeometry());
    setGeometry(WindowFrameKeeper::clampedToScreens(frame, screens));
}

void NBMessageComposerController::buildWindow() {
    resize(640, 560);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    // Four columns make two pairs of label and field; the long fields span the last three.
    auto* form = new QGridLayout();
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(6);
    auto label = [central](const char* text) {
        auto* l = new QLabel(loc(text), central);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    m_serverLabel = label("Server:");
    m_serverPopup = new QComboBox(central);
    form->addWidget(m_serverLabel, 0, 0);
    form->addWidget(m_serverPopup, 0, 1, 1, 3);
    m_groupsField = new QLineEdit(central);
    form->addWidget(label("Newsgroups:"), 1, 0);
    form->addWidget(m_groupsField, 1, 1, 1, 3);
    m_subjectField = new QLineEdit(central);
    form->addWidget(label("Subject:"), 2, 0);
    form->addWidget(m_subjectField, 2, 1, 1, 3);
    m_nameField = new QLineEdit(central);
    m_emailField = new QLineEdit(central);
    form->addWidget(label("Name:"), 3, 0);
    form->addWidget(m_nameField, 3, 1);
    form->addWidget(label("E-mail:"), 3, 2);
    form->addWidget(m_emailField, 3, 3);
    m_personalitiesPopup = new QComboBox(central);
    m_signaturesPopup = new QComboBox(central);
    form->addWidget(label("Personality:"), 4, 0);
    form->addWidget(m_personalitiesPopup, 4, 1);
    form->addWidget(label("Signature:"), 4, 2);
    form->addWidget(m_signaturesPopup, 4, 3);
    form->setColumnStretch(1, 1);
    form->setColumnStretch(3, 1);
    layout->addLayout(form);
    m_editorView = new NBMessageEditorView(central);
    layout->addWidget(m_editorView, 1);
    setCentralWidget(central);

    // Must come after the fields and the editor are made: it connects to m_groupsField, and
    // validate() reads both.
    buildCommands();
    // Files dropped or pasted into the body become attachments.
    m_editorView->setFileHandler([this](const std::vector<std::string>& paths) { attachFiles(paths); });

    // The encoding sheet.
    m_encodingSheet = new QDialog(this);
    m_encodingSheet->setWindowModality(Qt::WindowModal);
    m_encodingSheet->setWindowTitle(loc("Text Encoding"));
    auto* sheetLayout = new QVBoxLayout(m_encodingSheet);
    // A template: presentEncodingAlertSheet() fills in the name on a copy, so the placeholder is
    // still there the next time.
    m_encodingAlertText = loc("The message cannot be posted in _ENCODINGNAME_. Choose an encoding that holds "
                              "every character of the message.");
    m_encodingAlertTextField = new QLabel(m_encodingSheet);
    m_encodingAlertTextField->setWordWrap(true);
    m_encodingAlertTextField->setTextFormat(Qt::PlainText);
    sheetLayout->addWidget(m_encodingAlertTextField);
    m_encodingPopup = new QComboBox(m_encodingSheet);
    sheetLayout->addWidget(m_encodingPopup);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, m_encodingSheet);
    sheetLayout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { encodingAlertOkay(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { encodingAlertCancel(); });
    uiqt::manageMnemonics(m_encodingSheet);

    connect(m_subjectField, &QLineEdit::textChanged, this, [this] { setTitleFromSubject(); });
    // activated is sent for a choice made by the user, not when code fills the popup or sets its
    // index, so populating the popups does not set off these handlers.
    connect(m_personalitiesPopup, &QComboBox::activated, this, [this] { personalitiesPopupChanged(); });
    connect(m_signaturesPopup, &QComboBox::activated, this, [this] { signaturePopupChanged(); });
    connect(m_editorView, &QTextEdit::textChanged, this, [this] {
        // The edited mark is set even while m_quietEdits is on; that flag holds back
        // textDidChange() alone. This is why both ways of opening clear the mark near their end.
        setEdited(true);
        if (!m_quietEdits)
            textDidChange();
    });
    // Starts plain.
    m_isRichText = false;
    // While this is set, postMessage() does not ask for HTML, whatever the preference says.
    m_plainTextForced = true;
}

void NBMessageComposerController::observeSettings() {
    if (!m_context.defaults)
        return;
    // Observers run on the thread of the change; the composer lives on the main thread.
    QPointer<NBMessageComposerController> self(this);
    // Makes an observer that calls the given method. With the composer as its context, the zero
    // timer runs the call on the composer's thread; the pointer is tested again there, as the
    // window may have been deleted in between.
    auto onMain = [self](void (NBMessageComposerController::*method)()) {
        return [self, method](const std::string&, const platform::Value&, const platform::Value&) {
            if (!self)
                return;
            QTimer::singleShot(0, self.data(), [self, method] {
                if (self)
                    (self.data()->*method)();
            });
        };
    };
    m_personalitiesToken = m_context.defaults->observeKey(
        platform::NBPrefKeyPersonalities, onMain(&NBMessageComposerController::populatePersonalitiesPopup));
    m_signaturesToken = m_context.defaults->observeKey(
        platform::NBPrefKeySignatures, onMain(&NBMessageComposerController::populateSignaturesPopup));
    m_spellingToken =
        m_context.defaults->observeKey(platform::NBPrefKeyCheckSpellingAsYouType,
                                       onMain(&NBMessageComposerController::followSpellingSetting));
    followSpellingSetting();
}

util::NBTextFont NBMessageComposerController::messageFont() const {
    util::NBTextFont font;
    if (m_context.defaults) {
        font.family = m_context.defaults->stringForKey(platform::NBPrefKeyMessageFontName).value_or("");
        // A size of zero or less counts as not set and leaves the size that NBTextFont starts
        // with.
        if (double size = m_context.defaults->doubleForKey(platform::NBPrefKeyMessageFontSize); size > 0)
            font.pointSize = size;
    }
    return font;
}

// Opens a reply if the item is an NBListItem, else a new message; a null item gives a new message
// too. The quotation is used for replies only.
void NBMessageComposerController::openWithListItem(const NBRef<NBDatabaseObject>& item,
                                                   const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                                                   NBSourceListNodeServices* node,
                                                   const std::optional<util::NBStyledText>& quotation) {
    observeSettings();
    m_listItem = item;
    m_newsgroupNode = node;
    m_nodeGroup = node ? node->newsgroup() : nullptr;
    // Has to be settled before the subject and the poster's name are read, since reread() falls
    // back on this encoding. A node's 0 means none is set.
    m_encoding = node ? node->encoding() : 0;
    if (m_encoding == 0)
        m_encoding = kDefaultEncoding;
    m_selectedSignature = kNoSignature;
    m_textFont = messageFont();
    m_editorView->setTextFont(m_textFont);
    populateSignaturesPopup();
    populatePersonalitiesPopup();
    if (!groups.empty()) {
        QStringList names;
        for (const auto& group : groups)
            if (group)
                names << QString::fromStdString(group->name());
        // Names are joined without a space, as in "misc.test,alt.test"; null groups are left out
        // above.
        m_groupsField->setText(names.join(QLatin1Char(',')));
    }
    if (auto* listItem = dynamic_cast<NBListItem*>(item.get())) {
        std::string subject = reread(listItem->name(), m_encoding);
        if (!startsWithReply(subject))
            subject = "Re: " + subject;
        if (quotation) {
            // Whatever the body holds by now is set aside and put back below the quotation.
            util::NBStyledText kept = m_editorView->bodyText();
            std::string poster;
            if (auto posterid = listItem->posterid())
                if (auto object = refCast<NBPoster>(posterid->object()))
                    poster = reread(object->name(), m_encoding);
            util::NBTextAttributes attributes;
            attributes.headIndent = 0;
            attributes.font = m_textFont;
            util::NBStyledText body;
            body.append(attributionLine(*m_context.defaults, listItem->postDate(), poster) + "\n\n",
                        attributes);
            body.append(*quotation);
            // Taken before the kept text is added, so the cursor ends up right behind the
            // quotation: 42 characters of attribution and 100 of quotation give 142.
            // documentPosition() then turns this offset into one of the editor's document.
            const size_t insertion = body.length();
            body.append(kept);
            // Filling the body is not typing, so textDidChange() is held back.
            m_quietEdits = true;
            m_editorView->setBodyText(body);
            m_quietEdits = false;
            QTextCursor cursor = m_editorView->textCursor();
            cursor.setPosition(m_editorView->documentPosition(insertion));
            m_editorView->setTextCursor(cursor);
            // Typing goes on unquoted and plain, not in the signature's grey.
            QTextCharFormat plain;
            plain.setFont(QuotingTextView::qtFont(m_textFont));
            plain.setForeground(Qt::black);
            m_editorView->setCurrentCharFormat(plain);
        }
        m_subjectField->setText(QString::fromStdString(subject));
        setTitleFromSubject();
    } else {
        setWindowTitle(loc("New Message") + QStringLiteral("[*]"));
    }
    setupServersPopup();
    // What the window opened with is where Undo stops.
    m_editorView->document()->clearUndoRedoStacks();
    // Filling the body has marked the window as edited. Clearing that here lets an untouched
    // window close without a question.
    setEdited(false);
    placeOverOpeningWindow();
    show();
    raise();
    activateWindow();
    // The first blank field gets the focus, so a reply whose name and e-mail are filled in starts
    // in the body.
    if (m_nameField->text().isEmpty())
        m_nameField->setFocus();
    else if (m_emailField->text().isEmpty())
        m_emailField->setFocus();
    else if (m_subjectField->text().isEmpty())
        m_subjectField->setFocus();
    else
        m_editorView->setFocus();
}

// Keeps the message it is given, not a copy: postMessage() later writes the fields back into this
// same object, so saving again updates the draft. m_listItem stays unset, which matters for the
// references.
void NBMessageComposerController::openWithPostMessage(std::shared_ptr<NBPostMessage> message) {
    observeSettings();
    m_postMessage = std::move(message);
    m_encoding = m_postMessage->encoding();
    m_selectedSignature = kNoSignature;
    populateSignaturesPopup();
    populatePersonalitiesPopup();
    // Set after the popups are filled, so the stored values replace anything put into the fields
    // before.
    m_groupsField->setText(QString::fromStdString(m_postMessage->newsgroups()));
    m_subjectField->setText(QString::fromStdString(m_postMessage->subject()));
    m_nameField->setText(QString::fromStdString(m_postMessage->from()));
    m_emailField->setText(QString::fromStdString(m_postMessage->email()));
    m_quietEdits = true;
    giveAttachmentsCells(*m_postMessage->body());
    m_editorView->setBodyText(*m_postMessage->body());
    m_quietEdits = false;
    m_textFont = messageFont();
    m_editorView->setFont(QuotingTextView::qtFont(m_textFont));
    setWindowTitle(QString::fromStdString(m_postMessage->subject()) + QStringLiteral("[*]"));
    const NBRect& frame = m_postMessage->windowFrame();
    // A frame without width or height counts as not stored, and the window is placed as a new one
    // would be.
    if (frame.width > 0 && frame.height > 0)
        placeInFrame(QRect(static_cast<int>(frame.x), static_cast<int>(frame.y),
                           static_cast<int>(frame.width), static_cast<int>(frame.height)));
    else
        placeOverOpeningWindow();
    setupServersPopup();
    // The popup survives setupServersPopup() only if the application lists two or more servers, so
    // m_context.app cannot be null in here. Row i of the popup is servers[i].
    if (m_serverPopup) {
        const auto servers = m_context.app->serverList();
        for (size_t i = 0; i < servers.size(); ++i)
            if (servers[i]->rowid() == m_postMessage->serverid()) {
                m_serverPopup->setCurrentIndex(static_cast<int>(i));
                break;
            }
    }
    m_editorView->document()->clearUndoRedoStacks();
    setEdited(false);
    show();
    raise();
    activateWindow();
    m_editorView->setFocus();
}

// With fewer than two servers there is nothing to choose: label and popup are deleted, and the
// null pointers tell the other methods so. Otherwise the rows follow the order of serverList(),
// which chosenServer() relies on to get from an index back to a server.
void NBMessageComposerController::setupServersPopup() {
    const auto servers = m_context.app ? m_context.app->serverList() : std::vector<NBServer*>();
    if (servers.size() < 2) {
        delete m_serverLabel;
        delete m_serverPopup;
        m_serverLabel = nullptr;
        m_serverPopup = nullptr;
        return;
    }
    m_serverPopup->clear();
    // The first server is chosen unless the newsgroup's own server is in the list.
    int selected = 0;
    NBServer* nodeServer = m_nodeGroup ? m_nodeGroup->server() : nullptr;
    for (size_t i = 0; i < servers.size(); ++i) {
        m_serverPopup->addItem(QString::fromStdString(servers[i]->label()));
        if (servers[i] == nodeServer)
            selected = static_cast<int>(i);
    }
    m_serverPopup->setCurrentIndex(selected);
}

// Without a popup, or with an index outside the present list (-1 when nothing is chosen), the
// application's server() answers. The result may be null, which sendMessage() treats like being
// offline.
NBServer* NBMessageComposerController::chosenServer() const {
    if (!m_context.app)
        return nullptr;
    if (m_serverPopup) {
        const auto servers = m_context.app->serverList();
        const int index = m_serverPopup->currentIndex();
        if (index >= 0 && static_cast<size_t>(index) < servers.size())
            return servers[static_cast<size_t>(index)];
    }
    return m_context.app->server();
}

// Writes the fields into m_postMessage, made on the first call, and returns that same object each
// time. Whoever holds it from an earlier call, such as a draft list, sees the new values too.
std::shared_ptr<NBPostMessage> NBMessageComposerController::postMessage() {
    std::optional<NBPersonality> personality;
    if (m_context.defaults)
        personality =
            NBPersonalitySettings(*m_context.defaults)
                .personalityFor(m_nameField->text().toStdString(), m_emailField->text().toStdString());
    if (!m_postMessage)
        m_postMessage = std::make_shared<NBPostMessage>();
    NBPostMessage& m = *m_postMessage;
    m.setFrom(m_nameField->text().toStdString());
    m.setEmail(m_emailField->text().toStdString());
    m.setOrganization(personality ? personality->organization : std::nullopt);
    m.setNewsgroups(m_groupsField->text().toStdString());
    m.setEncoding(m_encoding);
    // A reply to a file refers to the file's first part, a reply to a message to its whole line of
    // ancestors. With neither, the references are not touched, so a reopened draft keeps its own.
    if (auto* file = dynamic_cast<NBFile*>(m_listItem.get())) {
        const auto parts = file->parts();
        std::vector<std::string> references;
        if (!parts.empty() && parts.front())
            references.push_back(parts.front()->messageid());
        m.setReferenceids(references);
    } else if (auto* message = dynamic_cast<NBMessage*>(m_listItem.get())) {
        std::vector<std::string> references;
        NBRef<NBMessage> walk(message);
        int guard = 0;
        // Goes from the message up to its parents and inserts each ID at the front, so the oldest
        // comes first: C, a reply to B, itself a reply to A, gives A, B, C. Messages without an ID
        // are passed over. The guard ends the walk after 1000 steps, in case the parents form a
        // loop.
        while (walk && guard++ < 1000) {
            if (!walk->messageid().empty())
                references.insert(references.begin(), walk->messageid());
            auto parentid = walk->parentid();
            walk = parentid ? refCast<NBMessage>(parentid->object()) : NBRef<NBMessage>();
        }
        m.setReferenceids(references);
    }
    m.setSubject(m_subjectField->text().toStdString());
    m.setHeaders(personality && !personality->headers.empty()
                     ? std::optional<std::vector<std::string>>(personality->headers)
                     : std::nullopt);
    m.setBody(m_editorView->bodyText());
    const QRect frame = geometry();
    m.setWindowFrame(
        NBRect{double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())});
    const bool postHTML = m_context.defaults && m_context.defaults->boolForKey(platform::NBPrefKeyPostHTML);
    // HTML needs the preference, a message not forced to plain text, and styling outside the
    // signature: a styled signature alone does not make an HTML post.
    m.setUseHTML(postHTML && !m_plainTextForced &&
                 util::NBMIMEBodyWriter(textWithoutSignature()).isRichText());
    // Without a popup the stored server ID is left alone, so a draft keeps the one it came with.
    if (m_serverPopup)
        if (NBServer* server = chosenServer())
            m.setServerid(server->rowid());
    return m_postMessage;
}

// Each failed check puts up a sheet and returns before anything is queued. The encoding sheet and
// Try Again both call this method from the top, so all checks are made again on what the fields
// hold by then.
void NBMessageComposerController::sendMessage() {
    AlertPresenter& alerts = *m_context.alerts;
    auto stop = [&](const char* title, const char* message) {
        AlertRequest request;
        request.messageText = loc(title);
        request.informativeText = loc(message);
        alerts.beginSheet(this, request, [](int) {});
    };
    if (m_nameField->text().isEmpty())
        return stop("The name field cannot be blank.",
                    "Enter a name and then try sending the message again.");
    if (m_subjectField->text().isEmpty())
        return stop("The message subject cannot be blank.",
                    "Enter a subject and then try sending the message again.");
    // A header line spanning lines would start header lines of its own.
    if (m_context.defaults)
        if (auto personality =
                NBPersonalitySettings(*m_context.defaults)
                    .personalityFor(m_nameField->text().toStdString(), m_emailField->text().toStdString()))
            for (const std::string& line : personality->headers)
                if (line.find_first_of("\r\n") != std::string::npos)
                    return stop("A custom header line of this personality spans more than one line.",
                                "Put each header line of the personality on a line of its own in the "
                                "Messages preferences and then try sending the message again.");
    const std::string text = withoutAttachmentCharacters(m_editorView->bodyText());
    // The sheet lists the encodings that can hold the text; its OK sets m_encoding and comes back
    // here.
    if (!platform::canBeConvertedToEncoding(text, static_cast<platform::StringEncoding>(m_encoding)))
        return presentEncodingAlertSheet();
    NBServer* server = chosenServer();
    // Without an isOnline callback a server counts as online.
    if (!server || (m_context.isOnline && !m_context.isOnline(server)))
        return displayOfflineSheet();
    auto op = NBMessagePostOperation::postOperationWithMessage(postMessage(), m_context.resolver);
    if (!op)
        return;
    // Counts the running posts of all compose windows; a quit waits until this list is empty.
    s_messagePostOps.push_back(op);
    m_runningPost = op;
    if (m_context.door) {
        QPointer<NBMessageComposerController> self(this);
        // The observer is in place before the operation is watched and queued, so the end of a
        // very quick post is not missed.
        m_doorToken = m_context.door->addObserver([self](const NBEngineEventBatch& batch) {
            for (const auto& event : batch) {
                // Tested for each event, not once per batch, because postFinished() clears
                // m_runningPost and may close the window while events are still left.
                if (!self || !self->m_runningPost)
                    return;
                const auto* e = std::get_if<NBOperationEvent>(&event);
                // An event for this post without endings is no sign that it is over, so it is
                // passed by.
                if (e && e->operation == self->m_runningPost && !e->endings.empty())
                    self->postFinished(self->m_runningPost);
            }
        });
        m_context.door->watchOperation(op);
    }
    if (m_context.queueOperation)
        m_context.queueOperation(server, op);
    // Hidden, not closed: handleError() needs the window and its text if the post fails.
    // closeEvent() keeps it alive for as long as m_runningPost is set.
    hide();
}

void NBMessageComposerController::postFinished(const std::shared_ptr<NBMessagePostOperation>& finished) {
    // The copy is needed: the observer passes m_runningPost itself by reference, and the reset
    // below would leave `finished` null for the rest of the method.
    std::shared_ptr<NBMessagePostOperation> op = finished;
    std::erase(s_messagePostOps, op);
    if (m_runningPost == op)
        m_runningPost.reset();
    if (op->errorCode() == NNTPErrNone) {
        // Once posted, the message is no longer a draft.
        if (m_context.app)
            m_context.app->removeDraftMessages({op->message()});
        // Only a reply to a message passes the cast; new messages and replies to files skip this.
        // The reply is noted on the object and, if the group, the ID and the database can be had,
        // in the database as well.
        if (auto* message = dynamic_cast<NBMessage*>(m_listItem.get())) {
            message->setReplied(true);
            if (auto group = message->newsgroup(); group && message->objectid())
                if (auto database = NBMessageDatabase::databaseForNewsgroup(group))
                    database->setMessageReplied(*message->objectid());
        }
        // With two posts running, the first to end still finds the other in the list and does not
        // quit; the second one does.
        if (s_wasAskedToQuit && s_messagePostOps.empty() && m_context.terminate)
            m_context.terminate();
        closeNow();
        return;
    }
    handleError(op->errorMessage());
    // A failed post calls off the quit, so the application does not end while the error is still
    // to be dealt with.
    s_wasAskedToQuit = false;
}

// sendMessage() has hidden the window, so it is shown again before the sheet is attached to it.
// Cancel leaves the message open for more editing.
void NBMessageComposerController::handleError(const std::string& text) {
    show();
    raise();
    activateWindow();
    AlertRequest request;
    request.messageText = loc("There was an error posting");
    // The server's words, never read as a format or as markup.
    request.informativeText = QString::fromStdString(text);
    request.defaultButton = loc("Try Again");
    request.otherButton = loc("Cancel");
    QPointer<NBMessageComposerController> self(this);
    m_context.alerts->beginSheet(this, request, [self](int code) {
        if (self && code == AlertPresenter::DefaultReturn)
            self->sendMessage();
    });
}

void NBMessageComposerController::presentEncodingAlertSheet() {
    const std::string text = withoutAttachmentCharacters(m_editorView->bodyText());
    m_encodingPopup->clear();
    QString currentName;
    for (platform::StringEncoding encoding : platform::availableStringEncodings()) {
        const QString name = QString::fromUtf8(
            platform::localizedNameOfStringEncoding(encoding).data(),
            static_cast<qsizetype>(platform::localizedNameOfStringEncoding(encoding).size()));
        // The name is looked up among all encodings, not just those offered: the current one is
        // usually missing from the popup, as it has just failed the test.
        if (static_cast<uint64_t>(encoding) == m_encoding)
            currentName = name;
        if (platform::canBeConvertedToEncoding(text, encoding))
            m_encodingPopup->addItem(name, QVariant::fromValue(static_cast<qulonglong>(encoding)));
    }
    // UTF-8 is chosen beforehand when it is on offer; findData() gives -1 if it is not, and the
    // popup then stays as filled.
    const int utf8 = m_encodingPopup->findData(QVariant::fromValue(qulonglong(platform::UTF8StringEncoding)));
    if (utf8 >= 0)
        m_encodingPopup->setCurrentIndex(utf8);
    QString message = m_encodingAlertText;
    message.replace(QStringLiteral("_ENCODINGNAME_"), currentName);
    m_encodingAlertTextField->setText(message);
    m_encodingSheet->open();
}

void NBMessageComposerController::encodingAlertOkay() {
    m_encodingSheet->hide();
    // With an empty popup the index is -1 and the encoding stays unchanged.
    if (m_encodingPopup->currentIndex() >= 0)
        m_encoding = m_encodingPopup->currentData().toULongLong();
    sendMessage();
}

void NBMessageComposerController::encodingAlertCancel() {
    m_encodingSheet->hide();
}

// Shares didEndSaveSheet() with the save sheet. No alternate button is set here, so the choice is
// between saving as a draft and leaving the window open.
void NBMessageComposerController::displayOfflineSheet() {
    AlertRequest request;
    request.messageText = loc("The current server is offline.");
    request.informativeText =
        loc("If you save the message as a draft, you will be able to send it later when you're connected.");
    request.defaultButton = loc("Save as draft");
    request.otherButton = loc("Cancel");
    QPointer<NBMessageComposerController> self(this);
    m_context.alerts->beginSheet(this, request, [self](int code) {
        if (self)
            self->didEndSaveSheet(code);
    });
}

void NBMessageComposerController::displaySaveSheet() {
    AlertRequest request;
    request.messageText = loc("Save this message as a draft?");
    request.informativeText =
        loc("This message has not been sent and contains unsaved changes. By saving it as "
            "a draft you can work on it later.");
    request.defaultButton = loc("Save as draft");
    request.alternateButton = loc("Don't Save");
    request.otherButton = loc("Cancel");
    QPointer<NBMessageComposerController> self(this);
    m_context.alerts->beginSheet(this, request, [self](int code) {
        if (self)
            self->didEndSaveSheet(code);
    });
}

// Both saving and not saving close the window. Cancel matches neither branch, so the window stays
// open with its changes.
void NBMessageComposerController::didEndSaveSheet(int code) {
    if (code == AlertPresenter::DefaultReturn) {
        saveAsDraft();
        closeNow();
    } else if (code == AlertPresenter::AlternateReturn) {
        setEdited(false);
        const bool quit = s_wasAskedToQuit && s_messagePostOps.empty();
        // Copied before closeNow(), since the window and its context must not be relied on after
        // the close.
        const auto terminate = m_context.terminate;
        closeNow();
        if (quit && terminate)
            terminate();
    }
}

// postMessage() returns the same shared object each time, so saving twice hands over one message
// with newer contents, not two.
void NBMessageComposerController::saveAsDraft() {
    auto message = postMessage();
    message->setIsDraft(true);
    if (m_context.app)
        m_context.app->addDraftMessage(message);
    setEdited(false);
}

// Qt shows its mark for a modified window where the title has "[*]", so titles set in this class
// must keep that placeholder.
void NBMessageComposerController::setEdited(bool edited) {
    m_edited = edited;
    setWindowModified(edited);
}

void NBMessageComposerController::setTitleFromSubject() {
    const QString subject = m_subjectField->text();
    setWindowTitle((subject.isEmpty() ? loc("(no subject)") : subject) + QStringLiteral("[*]"));
}

// The placeholder is for the window only and is taken out for callers.
QString NBMessageComposerController::title() const {
    QString t = windowTitle();
    t.remove(QStringLiteral("[*]"));
    return t;
}

// Looks at the newsgroups field only, and a field of mere spaces counts as empty. A blank name or
// subject leaves Send enabled and is reported by sendMessage() in a sheet.
bool NBMessageComposerController::isSendEnabled() const {
    return !m_groupsField->text().trimmed().isEmpty();
}

// False means that the question has been put, not that the answer is no: didEndSaveSheet() gets
// the answer later and closes the window itself.
bool NBMessageComposerController::windowShouldClose() {
    if (!m_edited)
        return true;
    displaySaveSheet();
    return false;
}

void NBMessageComposerController::closeEvent(QCloseEvent* event) {
    // A window hidden for posting may still be marked as edited. It must not be asked about, so it
    // goes on to the test for a running post.
    if (m_edited && isVisible()) {
        event->ignore();
        windowShouldClose();
        return;
    }
    // A hidden window whose post is running stays until the post ends.
    if (m_runningPost) {
        event->ignore();
        return;
    }
    event->accept();
}

// Clears the two things for which closeEvent() holds a window back, the edits and the running
// post, so that the close below goes through.
void NBMessageComposerController::closeNow() {
    setEdited(false);
    m_runningPost.reset();
    close();
}

// True lets the application quit at once. False means the quit was cancelled, or the windows are
// now being asked one by one and terminate() follows after the last answer or post. Windows hidden
// for posting are not asked about.
bool NBMessageComposerController::confirmQuit() {
    std::vector<NBMessageComposerController*> windows;
    for (NBMessageComposerController* composer : openList())
        if (composer->isEdited() && composer->isVisible())
            windows.push_back(composer);
    if (windows.empty())
        return true;
    // A single window goes straight to its own question. With more, one modal question comes
    // first: Discard Changes quits without asking each window, Cancel stops, and Review Changes
    // goes on below.
    if (windows.size() >= 2) {
        AlertRequest request;
        request.messageText = loc("You have %i documents with unsaved changes. Do you want to review these "
                                  "changes before quitting?");
        request.messageText.replace(QStringLiteral("%i"), QString::number(windows.size()));
        request.informativeText = loc("If you do not review your documents, all your changes will be lost.");
        request.defaultButton = loc("Review Changes...");
        request.alternateButton = loc("Discard Changes");
        request.otherButton = loc("Cancel");
        const int answer = windows.front()->m_context.alerts->runModal(request);
        if (answer == AlertPresenter::AlternateReturn)
            return true;
        if (answer == AlertPresenter::OtherReturn)
            return false;
    }
    // Tells later steps that a quit is pending. A Cancel in one of the sheets or a failed post
    // clears it again.
    s_wasAskedToQuit = true;
    promptUserPostWithWindowList(windows);
    return false;
}

// Asks one window at a time, from the back of the list, and each answer calls this method again
// with the rest: A, B and C are asked in the order C, B, A.
void NBMessageComposerController::promptUserPostWithWindowList(
    std::vector<NBMessageComposerController*> list) {
    // A sheet can stay open for a long time while other windows close. Their pointers turn null,
    // and such windows are left out.
    std::vector<QPointer<NBMessageComposerController>> rest;
    for (auto* window : list)
        rest.emplace_back(window);
    while (!rest.empty() && !rest.back())
        rest.pop_back();
    if (rest.empty())
        return;
    QPointer<NBMessageComposerController> window = rest.back();
    rest.pop_back();
    auto next = [rest] {
        std::vector<NBMessageComposerController*> left;
        for (const auto& w : rest)
            if (w)
                left.push_back(w.data());
        return left;
    };
    AlertRequest request;
    request.messageText = loc("Do you want to post this message before closing?");
    request.informativeText = loc("If you don't post, your changes will be lost.");
    request.defaultButton = loc("Post");
    request.alternateButton = loc("Don't Save");
    request.otherButton = loc("Cancel");
    // A copy, because the window may be gone by the time the sheet is answered, and terminate is
    // needed even then.
    const Context context = window->m_context;
    context.alerts->beginSheet(window.data(), request, [window, next, context](int code) {
        // Cancel ends the whole round: the remaining windows are not asked, and windows already
        // closed stay closed.
        if (code == AlertPresenter::OtherReturn) {
            s_wasAskedToQuit = false;
            return;
        }
        if (code == AlertPresenter::DefaultReturn) {
            if (window)
                window->sendMessage();
        } else if (window) {
            window->setEdited(false);
            window->closeNow();
        }
        // After Post nothing is terminated here, since the message has at best been queued;
        // postFinished() quits once the last post is through. After Don't Save on the last window
        // the quit happens here, unless a post from an earlier window is still running.
        const auto left = next();
        if (!left.empty())
            promptUserPostWithWindowList(left);
        else if (code == AlertPresenter::AlternateReturn && s_wasAskedToQuit && s_messagePostOps.empty() &&
                 context.terminate)
            context.terminate();
    });
}
