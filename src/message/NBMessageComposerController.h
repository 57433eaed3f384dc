// SPDX-License-Identifier: MIT
// One compose window: a new article, a follow-up to an article or file of the
// item list, or a stored draft opened again. It fills the header fields from
// the chosen personality, keeps the body (quotation, attribution line,
// signature, attachments) in the message editor, builds an NBPostMessage
// from fields and body, checks it and posts it with a post operation on the
// chosen server's queue. The window hides while the post runs; on success it
// closes, on failure the server's answer is shown as plain text. It saves the
// article as a draft on request and from its save and offline sheets.
//
// Main thread only. The window owns itself (WA_DeleteOnClose): whoever opens
// one hands it over and must not delete it. Every open composer is listed for
// the quit check and for finding a draft's window; posts that were queued and
// have not ended are kept until their result has been handled.
#pragma once

#include "NBMIMEBodyWriter.h"
#include "NBRef.h"
#include "Responder.h"
#include "ResponderChain.h"
#include "NBStyledText.h"
#include "ObserverToken.h"

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ActionItems;
class AlertPresenter;
class NBApplicationServices;
class NBDatabaseObject;
class NBEngineDoor;
class NBMessageEditorView;
class NBMessagePostOperation;
class NBNetworkOperation;
class NBNewsgroup;
class NBPostMessage;
class NBServer;
class NBSourceListNodeServices;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;

namespace platform {
class UserDefaults;
}

// Its menus and toolbar send their actions to the composer itself, which
// validates them (Send only with a newsgroup).
class NBMessageComposerController : public QMainWindow, public Responder {
public:
    // What every composer of the process works with; all must outlive the windows.
    struct Context {
        NBApplicationServices* app = nullptr;
        platform::UserDefaults* defaults = nullptr;
        AlertPresenter* alerts = nullptr;
        NBEngineDoor* door = nullptr;
        std::function<void(NBServer*, const std::shared_ptr<NBNetworkOperation>&)> queueOperation;
        std::function<bool(NBServer*)> isOnline;
        // Asks the application to quit (after the last pending post of a quit).
        std::function<void()> terminate;
        // A number below count, for "Use Random Signature" (none: random()).
        std::function<size_t(size_t count)> random;
        util::NBMIMEBodyWriter::MIMETypeResolver resolver;
        // Asks for files to attach (none: a file dialog).
        std::function<std::vector<std::string>(QWidget* parent)> chooseAttachments;
    };

    // Signature menu tags besides the positions.
    static constexpr int kNoSignature = -1;
    static constexpr int kRandomSignature = -2;
    static constexpr uint64_t kDefaultEncoding = 5; // ISO Latin-1
    static constexpr uint64_t kMaxTextAttachmentSize = 1048576;

    // A new article (no item) or a follow-up to item, posting to groups.
    static NBMessageComposerController*
    composerControllerWithListItem(const Context& context, const NBRef<NBDatabaseObject>& item,
                                   const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                                   NBSourceListNodeServices* node,
                                   const std::optional<util::NBStyledText>& quotation);
    // The open window of that draft (same uuid), else a new one editing it.
    static NBMessageComposerController*
    composerControllerForPostMessage(const Context& context, std::shared_ptr<NBPostMessage> message);
    // The composers whose windows are open, oldest first.
    static std::vector<NBMessageComposerController*> openComposers();

    // Quitting: whether the application may quit now; otherwise the edited
    // windows are prompted one by one and the last answer quits.
    static bool confirmQuit();
    static bool wasAskedToQuit() { return s_wasAskedToQuit; }
    static size_t messagePostOpCount() { return s_messagePostOps.size(); }

    ~NBMessageComposerController() override;

    // The message as the window shows it now (built into the same object each time).
    std::shared_ptr<NBPostMessage> postMessage();

    // Actions.
    void sendMessage();
    void saveAsDraft();
    void personalitiesPopupChanged();
    void signaturePopupChanged();
    void makePlainText();
    // Inserts files at the insertion point; a non-picture file above 1 MB is refused.
    bool attachFiles(const std::vector<std::string>& paths);
    // Asks for files and attaches them.
    void addAttachment();
    void pasteAsQuotation();
    void unscrambleText();
    void increaseQuoteLevel();
    void decreaseQuoteLevel();
    void setTextEncoding(uint64_t encoding) { m_encoding = encoding; }
    void encodingAlertOkay();
    void encodingAlertCancel();
    void postFinished(const std::shared_ptr<NBMessagePostOperation>& op);
    void handleError(const std::string& text);
    // Closing as the close button does: an edited window asks first.
    bool windowShouldClose();

    // The attribution line for a post date (seconds since 1970) and poster.
    static std::string attributionLine(const platform::UserDefaults& defaults, std::optional<double> date,
                                       const std::string& name);
    // The body up to the last "-- \n" (the signature's separator).
    util::NBStyledText textWithoutSignature() const;
    bool isSendEnabled() const;
    bool isEdited() const { return m_edited; }
    void setEdited(bool edited);
    bool isRichText() const { return m_isRichText; }
    bool plainTextForced() const { return m_plainTextForced; }
    int selectedSignature() const { return m_selectedSignature; }
    uint64_t encoding() const { return m_encoding; }
    const std::shared_ptr<NBMessagePostOperation>& runningPost() const { return m_runningPost; }

    // Responder: the window's commands (its menus, toolbar and keys).
    bool implements(Action action) const override;
    bool validate(Action action, ActionValidation& item) override;
    void perform(Action action, void* sender) override;
    ResponderChain& responderChain() { return m_chain; }
    ActionItems& actionItems() { return *m_actionItems; }

    NBMessageEditorView* editorView() const { return m_editorView; }
    QLineEdit* subjectField() const { return m_subjectField; }
    QLineEdit* groupsField() const { return m_groupsField; }
    QLineEdit* nameField() const { return m_nameField; }
    QLineEdit* emailField() const { return m_emailField; }
    QComboBox* serverPopup() const { return m_serverPopup; }
    QComboBox* signaturesPopup() const { return m_signaturesPopup; }
    QComboBox* personalitiesPopup() const { return m_personalitiesPopup; }
    QDialog* encodingSheet() const { return m_encodingSheet; }
    QComboBox* encodingPopup() const { return m_encodingPopup; }
    QString title() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // A picture or file cell for each attachment of the text that has none yet:
    // a draft's body comes back without the cells of the window it was saved in.
    void giveAttachmentsCells(const util::NBStyledText& text);
    explicit NBMessageComposerController(const Context& context);
    void buildWindow();
    void buildCommands();
    void toggleFormat(Action action);
    void followSpellingSetting();
    void openWithListItem(const NBRef<NBDatabaseObject>& item,
                          const std::vector<std::shared_ptr<NBNewsgroup>>& groups,
                          NBSourceListNodeServices* node, const std::optional<util::NBStyledText>& quotation);
    void openWithPostMessage(std::shared_ptr<NBPostMessage> message);
    // Centres the window over the one the user was in (else its screen),
    // kept whole inside that screen's free area.
    void placeOverOpeningWindow();
    // A saved frame moved and shrunk onto the screens present.
    void placeInFrame(const QRect& frame);
    void observeSettings();
    void populateSignaturesPopup();
    void populatePersonalitiesPopup();
    void setupServersPopup();
    void presentEncodingAlertSheet();
    void displayOfflineSheet();
    void displaySaveSheet();
    void didEndSaveSheet(int code);
    void textDidChange();
    void setTitleFromSubject();
    void closeNow();
    NBServer* chosenServer() const;
    util::NBTextFont messageFont() const;
    static void promptUserPostWithWindowList(std::vector<NBMessageComposerController*> windows);

    static inline std::vector<std::shared_ptr<NBMessagePostOperation>> s_messagePostOps;
    static inline bool s_wasAskedToQuit = false;

    Context m_context;
    NBMessageEditorView* m_editorView = nullptr;
    QLineEdit* m_subjectField = nullptr;
    QLineEdit* m_groupsField = nullptr;
    QLineEdit* m_nameField = nullptr;
    QLineEdit* m_emailField = nullptr;
    QLabel* m_serverLabel = nullptr;
    QComboBox* m_serverPopup = nullptr;
    QComboBox* m_signaturesPopup = nullptr;
    QComboBox* m_personalitiesPopup = nullptr;
    QDialog* m_encodingSheet = nullptr;
    QComboBox* m_encodingPopup = nullptr;
    QLabel* m_encodingAlertTextField = nullptr;
    QString m_encodingAlertText;
    bool m_isRichText = false;
    bool m_plainTextForced = true;
    NBRef<NBDatabaseObject> m_listItem;
    std::shared_ptr<NBPostMessage> m_postMessage;
    NBSourceListNodeServices* m_newsgroupNode = nullptr;
    std::shared_ptr<NBNewsgroup> m_nodeGroup;
    int m_selectedSignature = kNoSignature;
    uint64_t m_encoding = kDefaultEncoding;
    util::NBTextFont m_textFont;
    bool m_edited = false;
    bool m_quietEdits = false;
    bool m_askingToConvert = false;
    std::shared_ptr<NBMessagePostOperation> m_runningPost;
    platform::ObserverToken m_doorToken;
    platform::ObserverToken m_personalitiesToken;
    platform::ObserverToken m_signaturesToken;
    platform::ObserverToken m_spellingToken;
    ResponderChain m_chain;
    ActionItems* m_actionItems = nullptr;
};
