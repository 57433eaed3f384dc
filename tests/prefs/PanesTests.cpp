// SPDX-License-Identifier: MIT
// The General, Transfers, Search and Messages panes, and the helper
// applications read through GIO from desktop files made by the test.
#include "ICManager.h"
#include "NBAppPrefKeys.h"
#include "NBPrefKeys.h"
#include "NBPreferencesGeneralController.h"
#include "NBPreferencesMessagesController.h"
#include "NBPreferencesSearchController.h"
#include "NBPreferencesTransfersController.h"
#include "PrefsTestSupport.h"
#include "Uuid.h"
#include "ZCFontPreviewField.h"
#include "ZCShowInBrowserButton.h"

#include "DNDArrayController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableView>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using prefstest::PrefsFixture;

// Tests four panes directly on their controllers, without the preferences window: a test fills the
// settings, builds a pane, calls view so that its widgets can be used, runs the slots a click
// would run, and reads settings and widgets back. The helper-application tests use two processes.
// The first writes desktop files into a temporary home and starts this same program again with the
// XDG folders pointed there; the variable below tells the second to run the test's body instead of
// starting yet another. The browser button is tested last, with made-up helpers and no pane.
constexpr const char* kChildVariable = "NB_PREFS_GIO_TEST_CHILD";

// GIO reads the desktop files once per process: each helper-application test
// runs its body in a child process whose XDG folders are the test's own.
int runChild(const nbtest::TestFolder& home) {
    // The running test's own suite and name become the filter, so the child runs this one test and
    // no other.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // On Linux this link leads to the running program, so the child is the same binary whatever
    // the working directory is.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // env changes the variables for the child alone. Both the user's and the system's data and
    // config folders are redirected, so applications installed on the machine do not get into the
    // results. The child's error output joins its normal output, so its failures can be read in
    // the parent's log.
    const std::string command =
        "env HOME='" + home.path() + "' XDG_DATA_HOME='" + home.file("data") + "' XDG_DATA_DIRS='" +
        home.file("system") + "' XDG_CONFIG_HOME='" + home.file("config") + "' XDG_CONFIG_DIRS='" +
        home.file("system-config") + "' XDG_CURRENT_DESKTOP=test " + kChildVariable + "=1 '" + self +
        "' --gtest_filter='" + info->test_suite_name() + "." + info->name() + "' 2>&1";
    const int status = std::system(command.c_str());
    // std::system gives a wait status and not an exit code: on Linux an exit code of 1 arrives as
    // 256, and WEXITSTATUS takes the 1 out of it. A status without a normal exit becomes -1, which
    // differs from the expected 0 too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Has to be the first statement of a test. Without the variable it prepares a home, runs the child
// and returns, so the rest of the body runs in the child only. It is a macro because the return
// must leave the test itself, which a function could not do. The home is local to the block and so
// lasts until the child has ended.
#define RUN_BODY_IN_CHILD_WITH_APPLICATIONS(setUp)                                                           \
    do {                                                                                                     \
        if (!std::getenv(kChildVariable)) {                                                                  \
            nbtest::TestFolder home;                                                                         \
            setUp(home);                                                                                     \
            EXPECT_EQ(runChild(home), 0);                                                                    \
            return;                                                                                          \
        }                                                                                                    \
    } while (0)

// Writes a small desktop entry where GIO looks for the user's applications under XDG_DATA_HOME.
// Exec names sh because GIO leaves out an entry whose command it cannot find. By default the entry
// claims both news and http links.
void writeApplication(const nbtest::TestFolder& home, const std::string& id, const std::string& name,
                      const std::string& types = "x-scheme-handler/news;x-scheme-handler/http;") {
    fs::create_directories(home.file("data/applications"));
    std::ofstream(home.file("data/applications/" + id))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=sh %u\nMimeType=" << types << "\n";
}

// This program, which does not say it reads news, and a viewer that does not either.
void noNewsReaders(const nbtest::TestFolder& home) {
    // Neither entry claims the news scheme and no MIME index is written, so GIO knows no reader
    // for news until the pane registers one.
    writeApplication(home, "nimbrel.desktop", "Nimbrel", "application/x-nzb;");
    writeApplication(home, "viewer.desktop", "Viewer", "text/plain;");
}

// Three applications that read news. The index names zeta before alpha, so a menu with Alpha News
// first shows that the entries are sorted by name.
void newsReaders(const nbtest::TestFolder& home) {
    writeApplication(home, "nimbrel.desktop", "Nimbrel");
    writeApplication(home, "zeta-reader.desktop", "zeta Reader");
    writeApplication(home, "alpha-news.desktop", "Alpha News");
    // The index that the desktop's update-desktop-database keeps.
    std::ofstream(home.file("data/applications/mimeinfo.cache"))
        << "[MIME Cache]\nx-scheme-handler/news=nimbrel.desktop;zeta-reader.desktop;alpha-news.desktop;\n";
}

// mimeapps.list holds the user's own choice. Naming zeta there keeps the default apart from this
// program and from the first name in the alphabet, so a popup that simply selected its first entry
// would fail.
void newsReadersWithDefault(const nbtest::TestFolder& home) {
    newsReaders(home);
    fs::create_directories(home.file("config"));
    std::ofstream(home.file("config/mimeapps.list"))
        << "[Default Applications]\nx-scheme-handler/news=zeta-reader.desktop\n";
}

// A separator has no text, so it is written as a hyphen to keep it visible when whole menus are
// compared.
QStringList titles(QComboBox* popup) {
    QStringList list;
    for (int i = 0; i < popup->count(); ++i)
        list << (popup->itemText(i).isEmpty() ? QStringLiteral("-") : popup->itemText(i));
    return list;
}

TEST(HelperApplications, WithoutANewsReaderThisProgramBecomesItAndStandsFirst) {
    RUN_BODY_IN_CHILD_WITH_APPLICATIONS(noNewsReaders);
    nbtest::TestFolder folder;
    platform::UserDefaults defaults(folder.file("defaults.json"));
    EXPECT_FALSE(ICManager::defaultApplicationForScheme("news"));
    // With no reader the list query gives no value at all, and not an empty list, so callers must
    // test the result before using it.
    EXPECT_FALSE(ICManager::helperApplicationsForScheme("news"));
    // Building the pane has an effect outside it: there was no default reader before, and below
    // nimbrel.desktop is the default for news.
    NBPreferencesGeneralController pane(defaults);
    pane.view();
    QComboBox* popup = pane.defaultNewsreaderPopUp();
    EXPECT_EQ(titles(popup), (QStringList{"Nimbrel", "-", "Select..."}));
    EXPECT_EQ(popup->currentIndex(), 0);
    EXPECT_EQ(popup->itemData(0, NBPreferencesGeneralController::kTagRole).toInt(), 1);
    ASSERT_TRUE(ICManager::defaultApplicationForScheme("news"));
    EXPECT_EQ(ICManager::defaultApplicationForScheme("news")->desktopId, QStringLiteral("nimbrel.desktop"));
}

TEST(HelperApplications, TheChosenReaderIsSelectedAndAnotherChoiceBecomesTheDefault) {
    RUN_BODY_IN_CHILD_WITH_APPLICATIONS(newsReadersWithDefault);
    nbtest::TestFolder folder;
    platform::UserDefaults defaults(folder.file("defaults.json"));
    ASSERT_TRUE(ICManager::helperApplicationsForScheme("news"));
    EXPECT_EQ(ICManager::helperApplicationsForScheme("news")->size(), 3u);
    NBPreferencesGeneralController pane(defaults);
    pane.view();
    QComboBox* popup = pane.defaultNewsreaderPopUp();
    // This program stands first whatever its name; the others follow in order of name between two
    // separators.
    EXPECT_EQ(titles(popup), (QStringList{"Nimbrel", "-", "Alpha News", "zeta Reader", "-", "Select..."}));
    EXPECT_EQ(popup->currentText(), QStringLiteral("zeta Reader"));
    EXPECT_EQ(popup->itemText(0), QStringLiteral("Nimbrel"));
    const int alpha = popup->findText(QStringLiteral("Alpha News"));
    // The slot is called by hand with the entry's index, as no click is made; it must change the
    // system's default and not just the menu.
    pane.defaultNewsreaderChanged(alpha);
    EXPECT_EQ(ICManager::defaultApplicationForScheme("news")->desktopId,
              QStringLiteral("alpha-news.desktop"));
    // "Select..." with a desktop file chosen from anywhere.
    pane.setApplicationChooser([&folder](QWidget*) {
        return std::optional<QString>(QString::fromStdString(folder.path()) + "/../missing.desktop");
    });
    // The last entry opens the chooser, which here hands back a desktop file that the test never
    // made, so Alpha News must stay the default.
    pane.defaultNewsreaderChanged(popup->count() - 1);
    EXPECT_EQ(ICManager::defaultApplicationForScheme("news")->desktopId,
              QStringLiteral("alpha-news.desktop"));
}

struct Panes : PrefsFixture {};

TEST_F(Panes, TheMessageFontIsStoredByNameAndSize) {
    NBPreferencesGeneralController pane(defaults);
    pane.view();
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPointSizeF(13.5);
    // Takes the place of the font dialog, which would wait for a user.
    pane.setFontChooser([&font](QWidget*, const QFont&) { return std::optional<QFont>(font); });
    pane.selectMessageFont();
    EXPECT_EQ(defaults.stringForKey(platform::NBPrefKeyMessageFontName),
              std::optional<std::string>("DejaVu Serif"));
    // 13.5 has an exact binary form, so the stored size can be compared for equality.
    EXPECT_EQ(defaults.doubleForKey(platform::NBPrefKeyMessageFontSize), 13.5);
    EXPECT_EQ(pane.messageFontExampleField()->previewFont().family(), QStringLiteral("DejaVu Serif"));
}

TEST_F(Panes, TheDownloadFolderIsChosenOrLeftAsItWas) {
    defaults.setString(folder.file("Downloads"), platform::NBPrefKeyDownloadFolder);
    fs::create_directories(folder.file("Elsewhere"));
    NBPreferencesTransfersController pane(defaults);
    pane.view();
    QComboBox* popup = pane.downloadTargetPopup();
    EXPECT_EQ(popup->currentText(), QStringLiteral("Downloads"));
    // The chooser below captures this by reference: while it is empty the dialog counts as
    // cancelled, and once it holds a path the dialog counts as confirmed.
    std::optional<QString> choice;
    pane.setFolderChooser([&choice](QWidget*, const QString&) { return choice; });
    // A click moves the popup to entry 2 before the slot runs, so the test does the same. After
    // the cancelled dialog the popup must be back on entry 0, the current folder.
    popup->setCurrentIndex(2);
    pane.selectDownloadFolder(2);
    EXPECT_EQ(popup->currentIndex(), 0);
    EXPECT_EQ(defaults.stringForKey(platform::NBPrefKeyDownloadFolder),
              std::optional<std::string>(folder.file("Downloads")));
    choice = QString::fromStdString(folder.file("Elsewhere"));
    pane.selectDownloadFolder(2);
    EXPECT_EQ(defaults.stringForKey(platform::NBPrefKeyDownloadFolder),
              std::optional<std::string>(folder.file("Elsewhere")));
    EXPECT_EQ(popup->currentText(), QStringLiteral("Elsewhere"));
    // Still three entries: the new folder takes the place of the old one and is not added beside
    // it.
    EXPECT_EQ(popup->count(), 3);
    pane.clearDownloadItemsChanged(1);
    EXPECT_TRUE(defaults.boolForKey(platform::NBPrefKeyShouldClearFinishedTransfers));
    pane.clearDownloadItemsChanged(0);
    EXPECT_FALSE(defaults.boolForKey(platform::NBPrefKeyShouldClearFinishedTransfers));
}

TEST_F(Panes, SearchSitesAreAddedEditedAndRemovedAsAWholeList) {
    defaults.setObject(platform::Value(platform::ValueArray{platform::Value(platform::ValueDictionary{
                           {"name", "Indexer"}, {"url", "https://indexer.example/search?q=%@"}})}),
                       platform::NBPrefKeySearchSites);
    NBPreferencesSearchController pane(defaults);
    pane.view();
    pane.addButtonPressed();
    auto sites = defaults.arrayForKey(platform::NBPrefKeySearchSites);
    ASSERT_TRUE(sites);
    ASSERT_EQ(sites->size(), 2u);
    EXPECT_EQ(*(*sites)[1].find("name")->string(), "New Site");
    EXPECT_EQ(*(*sites)[1].find("url")->string(), "");
    // The site stored by hand has no uuid, but one added in the pane must carry a uuid that
    // parses.
    EXPECT_TRUE(platform::Uuid::fromString(*(*sites)[1].find("uuid")->string()));
    DNDArrayController* model = pane.listController();
    // Row 1 is the new site and column 1 its address. The model refuses a javascript address by
    // returning false; an https address is taken and is in the settings as soon as setData
    // returns.
    EXPECT_FALSE(model->setData(model->index(1, 1), QStringLiteral("javascript:alert(1)"), Qt::EditRole));
    EXPECT_TRUE(
        model->setData(model->index(1, 1), QStringLiteral("https://other.example/?q=%@"), Qt::EditRole));
    EXPECT_EQ(*(*defaults.arrayForKey(platform::NBPrefKeySearchSites))[1].find("url")->string(),
              "https://other.example/?q=%@");
    // Removal works on the selected row. Taking row 0 must leave the edited site, which its
    // address identifies below.
    pane.siteList()->selectRow(0);
    pane.removeButtonPressed();
    sites = defaults.arrayForKey(platform::NBPrefKeySearchSites);
    ASSERT_EQ(sites->size(), 1u);
    EXPECT_EQ(*(*sites)[0].find("url")->string(), "https://other.example/?q=%@");
}

TEST_F(Panes, TheHeaderSheetsWriteOnlyOnOKAndNeverALineBreak) {
    defaults.setObject(platform::Value(platform::ValueArray{platform::Value(
                           platform::ValueDictionary{{"fullName", "Test User"}, {"uuid", "u1"}})}),
                       platform::NBPrefKeyPersonalities);
    // Starts at 1 because OK will store 3: the 1 found after Cancel then shows that nothing was
    // written.
    defaults.setInteger(1, platform::NBPrefKeyHeaderDetails);
    NBPreferencesMessagesController pane(defaults);
    pane.view();
    EXPECT_EQ(pane.personalitiesList()->count(), 1);

    pane.editHeaderDetail();
    EXPECT_TRUE(pane.headerDetailSheet()->isVisible());
    pane.headerDetailSheetCancel();
    EXPECT_EQ(defaults.integerForKey(platform::NBPrefKeyHeaderDetails), 1);
    pane.editHeaderDetail();
    pane.headerDetailSheetOK();
    EXPECT_EQ(defaults.integerForKey(platform::NBPrefKeyHeaderDetails), 3);

    pane.editCustomHeaders();
    ASSERT_TRUE(pane.customHeadersSheet()->isVisible());
    pane.customHeadersAddButtonPressed();
    // A line break inside a header would let the text after it pass for a header of its own, here
    // Bcc. The carriage return and the line feed each become a space, so two spaces stand between
    // abc and Bcc in the stored text.
    pane.customHeadersListView()->item(0)->setText("X-Face: abc\r\nBcc: victim@example.com");
    // This second row is left as it was added; the count of 2 below shows that it is stored all
    // the same.
    pane.customHeadersAddButtonPressed();
    pane.customHeadersSheetOK();
    auto personalities = defaults.arrayForKey(platform::NBPrefKeyPersonalities);
    const platform::Value* headers = (*personalities)[0].find("headers");
    // find gives a null pointer for an absent key, so the pointer is tested before the array
    // behind it is used.
    ASSERT_TRUE(headers && headers->array());
    ASSERT_EQ(headers->array()->size(), 2u);
    EXPECT_EQ(*(*headers->array())[0].string(), "X-Face: abc  Bcc: victim@example.com");
    EXPECT_EQ(*(*headers->array())[1].string(), "");

    pane.threadSortChanged(1);
    pane.spaceSelectsChanged(1);
    EXPECT_TRUE(defaults.boolForKey("NBSortThreadsByMostRecentPost"));
    EXPECT_TRUE(defaults.boolForKey(platform::NBPrefKeySpaceBarSelectsNextUnread));
}

TEST_F(Panes, TheSpellingSwitchFollowsAndSetsTheSetting) {
    NBPreferencesMessagesController pane(defaults);
    // The box is found by its object name, so renaming the widget stops the test at the assertion
    // below.
    auto* spelling = pane.view()->findChild<QCheckBox*>(QStringLiteral("checkSpellingCheckbox"));
    ASSERT_NE(spelling, nullptr);
    EXPECT_FALSE(spelling->isChecked());
    spelling->click();
    EXPECT_TRUE(defaults.boolForKey(platform::NBPrefKeyCheckSpellingAsYouType));
    // The setting is changed without going through the pane, and the box must follow at once, as
    // no event loop runs before it is read.
    defaults.setBool(false, platform::NBPrefKeyCheckSpellingAsYouType);
    EXPECT_FALSE(spelling->isChecked());
}

TEST_F(Panes, PersonalitiesAndSignaturesAreEditedInTheSettingsForm) {
    NBPreferencesMessagesController pane(defaults);
    pane.view();
    EXPECT_EQ(pane.personalitiesList()->count(), 0);
    // With no signatures: "No Signatures", a separator and "Edit Signatures...", all tag 0.
    ASSERT_EQ(pane.signaturesPopup()->count(), 3);
    EXPECT_EQ(pane.signaturesPopup()->itemText(0), QStringLiteral("No Signatures"));
    EXPECT_EQ(pane.signaturesPopup()->itemText(2), QStringLiteral("Edit Signatures..."));

    pane.personalitiesListAddButtonPressed();
    auto personalities = defaults.arrayForKey(platform::NBPrefKeyPersonalities);
    ASSERT_TRUE(personalities && personalities->size() == 1u);
    EXPECT_EQ(*(*personalities)[0].find("fullName")->string(), "New Personality");
    ASSERT_TRUE((*personalities)[0].find("uuid"));
    EXPECT_EQ(pane.personalitiesList()->currentRow(), 0);
    // There is no signature key until a choice is made in the popup, which differs from the 0 that
    // choosing "No Signatures" stores below.
    EXPECT_FALSE((*personalities)[0].find("signature"));

    pane.nameField()->setText(QStringLiteral("Ann Example"));
    // setText does not send the textEdited signal that typing sends, so the slot is called by hand
    // with the key to store and the new text.
    pane.personalityFieldChanged("fullName", pane.nameField()->text());
    // One line feed becomes one space, so the address stays on a single line and cannot begin
    // another header.
    pane.personalityFieldChanged("emailAddress", QStringLiteral("ann@example.test\nBcc: x@example.test"));
    pane.personalityFieldChanged("organization", QStringLiteral("Harbour Camera Club"));
    personalities = defaults.arrayForKey(platform::NBPrefKeyPersonalities);
    EXPECT_EQ(*(*personalities)[0].find("fullName")->string(), "Ann Example");
    EXPECT_EQ(*(*personalities)[0].find("emailAddress")->string(), "ann@example.test Bcc: x@example.test");
    EXPECT_EQ(*(*personalities)[0].find("organization")->string(), "Harbour Camera Club");
    // The edits must keep the uuid given when the personality was added; 36 is the length of its
    // text form.
    EXPECT_EQ((*personalities)[0].find("uuid")->string()->size(), 36u);
    EXPECT_EQ(pane.personalitiesList()->item(0)->text(), QStringLiteral("Ann Example"));

    // "No Signatures" stores 0.
    pane.signaturePopupChanged(0);
    EXPECT_EQ(*defaults.arrayForKey(platform::NBPrefKeyPersonalities)->at(0).find("signature")->intValue(),
              0);

    // "Edit Signatures...": the sheet opens, the menu stays on the choice; Cancel writes nothing.
    pane.signaturePopupChanged(pane.signaturesPopup()->count() - 1);
    EXPECT_TRUE(pane.signaturesSheet()->isVisible());
    EXPECT_EQ(pane.signaturesPopup()->currentIndex(), 0);
    // Something is added before Cancel so that there is a change to throw away; the signatures key
    // must still be absent afterwards.
    pane.signatureAddButtonPressed();
    pane.signaturesSheetCancel();
    EXPECT_FALSE(defaults.arrayForKey(platform::NBPrefKeySignatures));

    // Added without a description: "New Signature"; one signature: no random item.
    pane.editSignatures();
    pane.signatureAddButtonPressed();
    pane.signatureText()->setPlainText(QStringLiteral("Ann, by the harbour"));
    pane.signaturesSheetOK();
    auto signatures = defaults.arrayForKey(platform::NBPrefKeySignatures);
    ASSERT_TRUE(signatures && signatures->size() == 1u);
    // "New Signature" is a text for display only: the stored entry has no description key.
    EXPECT_FALSE((*signatures)[0].find("description"));
    EXPECT_EQ(*(*signatures)[0].find("text")->string(), "Ann, by the harbour");
    QStringList items;
    for (int i = 0; i < pane.signaturesPopup()->count(); ++i)
        items << pane.signaturesPopup()->itemText(i);
    EXPECT_EQ(items, (QStringList{"New Signature", "", "None", "Edit Signatures..."}));
    // The personality still holds the 0 stored earlier, which is now the place of the first
    // signature, so the popup shows that one.
    EXPECT_EQ(pane.signaturesPopup()->currentIndex(), 0);

    // A second signature brings the random item; the choice is stored by its tag.
    pane.editSignatures();
    pane.signatureAddButtonPressed();
    pane.signatureDescription()->setText(QStringLiteral("Long"));
    // setText alone does not send textEdited, so the signal is sent by hand to act as typing
    // would.
    Q_EMIT pane.signatureDescription()->textEdited(QStringLiteral("Long"));
    pane.signatureText()->setPlainText(QStringLiteral("Ann Example\nPhotographs of old ships"));
    pane.signaturesSheetOK();
    // The signatures take rows 0 and 1, the separator row 2 and "None" row 3, which puts the
    // random item on row 4.
    EXPECT_EQ(pane.signaturesPopup()->itemText(4), QStringLiteral("Use Random Signature"));
    pane.signaturePopupChanged(4);
    // What is stored is the entry's tag, -2, and not its row, 4. For a signature the two are
    // equal, as the 1 stored next shows.
    EXPECT_EQ(*defaults.arrayForKey(platform::NBPrefKeyPersonalities)->at(0).find("signature")->intValue(),
              -2);
    pane.signaturePopupChanged(1);
    EXPECT_EQ(*defaults.arrayForKey(platform::NBPrefKeyPersonalities)->at(0).find("signature")->intValue(),
              1);

    // Removing the first signature leaves the personality's number as it was.
    pane.editSignatures();
    pane.signaturesListView()->setCurrentRow(0);
    pane.signatureRemoveButtonPressed();
    pane.signaturesSheetOK();
    EXPECT_EQ(defaults.arrayForKey(platform::NBPrefKeySignatures)->size(), 1u);
    // The second signature has moved from place 1 to place 0, but the stored number keeps the
    // position that was chosen and is not rewritten.
    EXPECT_EQ(*defaults.arrayForKey(platform::NBPrefKeyPersonalities)->at(0).find("signature")->intValue(),
              1);

    pane.personalitiesListAddButtonPressed();
    EXPECT_EQ(pane.personalitiesList()->count(), 2);
    // Adding selects the new row, and Remove takes out the selected one, so one personality is
    // left.
    EXPECT_EQ(pane.personalitiesList()->currentRow(), 1);
    pane.personalitiesListRemoveButtonPressed();
    EXPECT_EQ(defaults.arrayForKey(platform::NBPrefKeyPersonalities)->size(), 1u);
}

TEST_F(Panes, ScreenshotsOfTheMessagesPaneAndTheSignatureSheet) {
    NBPreferencesMessagesController pane(defaults);
    pane.view();
    defaults.setObject(platform::Value(platform::ValueArray{
                           platform::Value(platform::ValueDictionary{{"description", "Short"},
                                                                     {"text", "Ann, by the harbour"}}),
                           platform::Value(platform::ValueDictionary{
                               {"description", "Long"}, {"text", "Ann Example\nPhotographs of old ships"}})}),
                       platform::NBPrefKeySignatures);
    // The signatures were written after the view was built, so the popup is filled again by hand
    // before an entry is chosen from it.
    pane.populateSignaturesPopup();
    pane.personalitiesListAddButtonPressed();
    pane.personalityFieldChanged("fullName", QStringLiteral("Ann Example"));
    pane.personalityFieldChanged("emailAddress", QStringLiteral("ann@example.test"));
    pane.personalityFieldChanged("organization", QStringLiteral("Harbour Camera Club"));
    pane.personalitiesListAddButtonPressed();
    pane.personalityFieldChanged("fullName", QStringLiteral("Bob Builder"));
    // Adding Bob selected his row; going back to row 0 makes the signature choice below apply to
    // Ann.
    pane.personalitiesList()->setCurrentRow(0);
    pane.signaturePopupChanged(1);
    pane.tableViewSelectionDidChange();
    prefstest::screenshot(pane.view(), "Preferences-Messages");
    pane.editSignatures();
    // Row 1 is the signature with two lines, so the picture shows how the sheet displays a line
    // break.
    pane.signaturesListView()->setCurrentRow(1);
    prefstest::screenshot(pane.signaturesSheet(), "Preferences-SignaturesSheet");
    pane.signaturesSheetCancel();
}

TEST_F(Panes, ScreenshotsOfTheSheets) {
    // Written before the pane is made, so the sheet can take the names from the settings when it
    // opens.
    defaults.setObject(
        platform::Value(platform::ValueArray{platform::Value("Newsgroups"), platform::Value("Organization"),
                                             platform::Value("X-No-Archive")}),
        platform::NBPrefKeyCustomHeaderDetails);
    NBPreferencesMessagesController pane(defaults);
    pane.view();
    pane.editHeaderDetail();
    prefstest::screenshot(pane.headerDetailSheet(), "Preferences-HeaderDetailSheet");
    pane.headerDetailSheetCancel();
}

} // namespace

namespace {

// Takes the id first, while Helper begins with the name. The other two fields stay empty, since
// the tests look at the order of ids and names only.
ICManager::Helper browser(const char* id, const char* name) {
    return ICManager::Helper{QString::fromUtf8(name), QString::fromUtf8(id), QString(), QIcon()};
}

TEST(ShowInBrowserButton, TheDefaultBrowserLeadsAndAPickedOneTakesItsPlace) {
    ZCShowInBrowserButton button;
    int sent = 0;
    button.setAction([&sent] { ++sent; });
    // Given out of order and in mixed case: compared by character code, bravo would come after
    // Charlie and Delta, so the order b, c, d shows that case is ignored. The last argument is the
    // default browser, which leads the menu ahead of a separator.
    button.setBrowsers(
        {browser("d", "Delta"), browser("b", "bravo"), browser("a", "Alpha"), browser("c", "Charlie")}, "a");
    EXPECT_EQ(button.menuOrder(), (QStringList{"a", "", "b", "c", "d"}));
    // The index counts browsers and passes over the separator: Alpha is 0, bravo 1 and Charlie 2.
    // Picking one runs the action once and moves it to the front, and the former leader goes back
    // to its sorted place.
    button.menuItemSelected(2); // Charlie
    EXPECT_EQ(button.menuOrder(), (QStringList{"c", "", "a", "b", "d"}));
    EXPECT_EQ(sent, 1);
    // Charlie leads already, so naming it as the default must leave the order alone.
    button.updateBrowserButtonDefaultApp("c");
    EXPECT_EQ(button.menuOrder(), (QStringList{"c", "", "a", "b", "d"}));

    ZCShowInBrowserButton single;
    // The default named here is not in the list, so the one browser present leads, and with
    // nothing after it there is no separator.
    single.setBrowsers({browser("only", "Only")}, "other");
    EXPECT_EQ(single.menuOrder(), (QStringList{"only"}));
    // This button was given no action, so picking an entry must work without one.
    single.menuItemSelected(0);
    EXPECT_EQ(single.menuOrder(), (QStringList{"only"}));
    EXPECT_FALSE(single.showURLInSelectedBrowser(QUrl()));
}

} // namespace
