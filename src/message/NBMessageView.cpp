// SPDX-License-Identifier: MIT
#include "NBMessageView.h"

#include "ContextualMenuValidation.h"
#include "ExternalLinkOpener.h"
#include "LocalizedStrings.h"
#include "MainThreadProxy.h"
#include "NBAttachmentCell.h"
#include "NBMessageTempFolder.h"
#include "NotificationCenter.h"
#include "ResponderChain.h"
#include "RunLoop.h"
#include "StringEncoding.h"
#include "TextEncoding.h"
#include "Timer.h"
#include "URLTextViewAdditions.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QDir>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>

namespace {

// Shows one article and keeps the screen in step with its load. The content object gathers text
// and cells, and doUpdate moves them over: once at the start, then on a repeating timer, and again
// around finishLoad. Changes of display mode, header detail or font need no new load, because
// redisplay builds the text again from what the content holds. m_refreshTimer doubles as state:
// without it doUpdate takes the text as complete. m_mirroredHeadersLength describes the text on
// screen, so code that replaces that text must set it too; quotableRange and didMirror depend on
// it.
constexpr const char kFontName[] = "NBMessageFontName";
constexpr const char kFontSize[] = "NBMessageFontSize";
constexpr const char kHeaderDetails[] = "NBHeaderDetails";
constexpr const char kCustomHeaderDetails[] = "NBCustomHeaderDetails";

const util::NBTextColor kLinkColor{0, 0, 0.93, 1};

// The loading spinner: twelve spokes turning on the main run loop.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_timer = platform::RunLoop::main().scheduledTimer(0.08, true, [this](platform::Timer&) {
            m_phase = (m_phase + 1) % 12;
            update();
        });
    }
    ~Spinner() override {
        if (m_timer)
            m_timer->invalidate();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        for (int i = 0; i < 12; ++i) {
            // The spoke at the current phase has age 0 and is opaque, the others fade with age: at
            // phase 3, spoke 3 has alpha 255, spoke 2 has 237 and spoke 4, aged 11, has 57.
            int age = (m_phase - i + 12) % 12;
            painter.setPen(QPen(QColor(80, 80, 80, 255 - age * 18), 3, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -9), QPointF(0, -15));
            painter.rotate(30);
        }
    }

private:
    std::shared_ptr<platform::Timer> m_timer;
    int m_phase = 0;
};

} // namespace

NBMessageView::NBMessageView(QWidget* parent, std::string tempParent, bool createdInCode)
    : QuotingTextView(parent), m_createdInCode(createdInCode) {
    if (tempParent.empty())
        tempParent = QDir::tempPath().toStdString();
    m_folder = NBMessageTempFolder::create(tempParent);
    m_content =
        std::make_shared<NBMessageContent>(typingAttributes(), m_folder, platform::RunLoop::main().clock());
    m_content->setCreatedInCode(createdInCode);
    m_content->setListener(this);
    m_urlOpener = [](const QUrl& url) { return uiqt::ExternalLinkOpener::open(url); };
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    readSettings();
    // A view created in code keeps the settings read above and does not follow later changes of
    // the defaults.
    if (!createdInCode) {
        auto alive = std::weak_ptr<NBMessageContent>(m_content);
        auto& defaults = platform::UserDefaults::standard();
        auto onMain = [this, alive](bool font) {
            platform::MainThreadProxy().post([this, alive, font] {
                if (!alive.lock())
                    return;
                readSettings();
                // setMessageFont redisplays by itself; a change of header detail needs only the
                // rebuild, and only when an article is shown.
                if (font) {
                    auto s = m_content->settings();
                    setMessageFont({s.fontName, s.fontSize, false, false});
                } else if (currentMessage()) {
                    redisplay();
                }
            });
        };
        for (const char* key : {kFontName, kFontSize})
            m_observers.push_back(defaults.observeKey(key, [onMain](auto&, auto&, auto&) { onMain(true); }));
        for (const char* key : {kHeaderDetails, kCustomHeaderDetails})
            m_observers.push_back(defaults.observeKey(key, [onMain](auto&, auto&, auto&) { onMain(false); }));
    }
}

NBMessageView::~NBMessageView() {
    m_observers.clear();
    // The listener is detached before the message is cleared, so the content, which others may
    // still hold, has no pointer left to a view being destroyed.
    m_content->setListener(nullptr);
    if (m_refreshTimer)
        m_refreshTimer->invalidate();
    if (m_spinnerTimer)
        m_spinnerTimer->invalidate();
    // Tests and the flat thread view may keep the content; its pictures go with it.
    m_content->setCurrentMessage(nullptr);
}

void NBMessageView::readSettings() {
    auto& defaults = platform::UserDefaults::standard();
    NBMessageContent::Settings s;
    if (auto name = defaults.stringForKey(kFontName); name && !name->empty())
        s.fontName = *name;
    // The key is looked up first so that a missing one keeps the default of Settings; a stored
    // size of zero or less becomes 12 below.
    if (!defaults.objectForKey(kFontSize).isNull())
        s.fontSize = defaults.doubleForKey(kFontSize);
    if (s.fontSize <= 0)
        s.fontSize = 12;
    if (!defaults.objectForKey(kHeaderDetails).isNull())
        s.headerDetails = static_cast<int>(defaults.integerForKey(kHeaderDetails));
    if (auto custom = defaults.arrayForKey(kCustomHeaderDetails)) {
        s.customHeaderDetails.clear();
        for (const auto& v : *custom)
            if (v.string())
                s.customHeaderDetails.push_back(*v.string());
    }
    // Compared before setSettings overwrites the old values.
    bool fontChanged =
        s.fontName != m_content->settings().fontName || s.fontSize != m_content->settings().fontSize;
    m_content->setSettings(s);
    // An empty view gets the font even when nothing changed, which covers the first call from the
    // constructor.
    if (fontChanged || styledText().empty())
        setTextFont({s.fontName, s.fontSize, false, false});
}

void NBMessageView::setCurrentMessage(NBRef<NBMessage> message) {
    m_content->setCurrentMessage(std::move(message));
}

// Showing has two stages, a pending timer and then the spinner widget; at most one of the two is
// set, and hiding undoes whichever it finds.
void NBMessageView::showLoadingIndicator(bool show) {
    if (show) {
        // A repeated request neither restarts the delay nor adds a second spinner.
        if (m_spinner || m_spinnerTimer)
            return;
        // Shown only when the article has not started within 0.1 s.
        m_spinnerTimer = platform::RunLoop::main().performAfterDelay(
            kSpinnerDelay,
            [this] {
                m_spinnerTimer.reset();
                m_spinner = new Spinner(this);
                m_spinner->setGeometry(static_cast<int>(std::floor((width() - 32) / 2.0)),
                                       static_cast<int>(std::floor((height() - 32) / 2.0)), 64, 64);
                m_spinner->show();
            },
            this);
        return;
    }
    // An article that starts within the delay cancels the timer here, so no spinner flashes up.
    if (m_spinnerTimer) {
        m_spinnerTimer->invalidate();
        m_spinnerTimer.reset();
    }
    delete m_spinner;
    m_spinner = nullptr;
}

bool NBMessageView::isShowingLoadingIndicator() const {
    return m_spinner != nullptr;
}

void NBMessageView::startUpdateTimer() {
    // A second start keeps the running timer, so there is one tick per interval.
    if (m_refreshTimer)
        return;
    m_refreshTimer = platform::RunLoop::main().scheduledTimer(kRefreshInterval, true,
                                                              [this](platform::Timer&) { doUpdate(); });
}

// The timer goes before the last flush on purpose: doUpdate then scans for links up to the very
// end of the text.
void NBMessageView::stopUpdating() {
    if (m_refreshTimer) {
        m_refreshTimer->invalidate();
        m_refreshTimer.reset();
    }
    if (currentMessage())
        doUpdate();
}

// Adds just the cells whose keys the view lacks, so repeated updates leave the installed ones in
// place.
void NBMessageView::installCells(const NBMessageContent::CellMap& cells) {
    for (const auto& [key, cell] : cells)
        if (!attachmentCell(key))
            setAttachmentCell(key, cell);
}

void NBMessageView::doUpdate() {
    NBMessageContent::Pending pending = m_content->takePending();
    // A reset clears the previous article's text, cells, link position and scroll offset before
    // the new cells and text go in.
    if (pending.reset) {
        setStyledText({});
        clearAttachmentCells();
        m_urlScanLoc = 0;
        verticalScrollBar()->setValue(0);
    }
    installCells(pending.cells);
    m_headerColumn = pending.headerColumn;
    m_mirroredHeadersLength = pending.headersLength;
    size_t length = styledText().length();
    // The text may have been replaced by a shorter one since the last scan; the saved position
    // then means nothing and scanning starts over.
    if (m_urlScanLoc > length)
        m_urlScanLoc = 0;
    // Without a timer this runs even when nothing is pending, so the text left over from the last
    // scan still gets its final pass.
    if (!pending.text.empty() || !m_refreshTimer) {
        size_t from = std::min(m_urlScanLoc, length);
        // The part not yet settled is scanned again together with the new text, so a link split
        // between two flushes is seen whole. With 120 characters shown, the position at 100 and 50
        // pending, the tail has 70; if the scan settles 60 of them, the next one starts at 160.
        util::NBStyledText tail = styledText().substring(from, length - from);
        tail.append(pending.text);
        size_t location = 0;
        message::detectURLs(tail, kLinkColor, &location, !m_refreshTimer);
        m_urlScanLoc = from + location;
        // With nothing on screen to scan again, appending is enough; otherwise the shown tail is
        // exchanged for the version with links.
        if (from == length)
            appendStyledText(tail);
        else
            replaceStyledText(from, tail);
    }
    viewport()->update();
}

void NBMessageView::messageContentDidStartLoad() {
    // The first flush follows at once instead of waiting for the first tick of the timer.
    showLoadingIndicator(false);
    doUpdate();
    startUpdateTimer();
}

void NBMessageView::messageContentDidFinishLoad(int32_t result, std::vector<uint8_t> raw, uint64_t load) {
    // The end of a superseded load must not stop the timer or the loading indicator of the article
    // now loading.
    if (!m_content->isLoadCurrent(load))
        return;
    showLoadingIndicator(false);
    // Cleared before doUpdate so that the flush below counts as the final one for link detection.
    if (m_refreshTimer) {
        m_refreshTimer->invalidate();
        m_refreshTimer.reset();
    }
    doUpdate();
    // Checked again: the next article's load may have started meanwhile.
    std::optional<NBMessageContent::FinishResult> finish = m_content->finishLoad(result, raw, load);
    if (!finish)
        return;
    // Brings over whatever finishLoad left pending, so the observers told next find the finished
    // text.
    doUpdate();
    if (finish->readMessage) {
        platform::NotificationCenter::defaultCenter().post(NBMessageReadNotification,
                                                           finish->readMessage.get());
        if (m_readHandler)
            m_readHandler(finish->readMessage);
    }
    // The signature is measured from the end of the text: with 1000 characters and a signature of
    // 40, the range from 960 is coloured. The length is capped in case the shown text is shorter.
    // Raw text is skipped because its characters are not those of the formatted body.
    if (finish->signatureLength > 0 && !showRawText()) {
        size_t length = styledText().length();
        size_t from = length - std::min<size_t>(length, finish->signatureLength);
        util::NBStyledText tail = styledText().substring(from, length - from);
        NBMessageContent::colorSignature(tail, 0, tail.length());
        replaceStyledText(from, tail);
    }
}

void NBMessageView::setShowRawText(bool show) {
    m_content->setShowRawText(show);
    if (currentMessage())
        redisplay();
}

void NBMessageView::setShowFullHeaders(bool show) {
    m_content->setShowFullHeaders(show);
    if (currentMessage())
        redisplay();
}

// Rebuilds the whole text from the content's stored data, as raw source or as headers followed by
// the body. Both branches set m_mirroredHeadersLength before the text it describes.
void NBMessageView::redisplay() {
    if (showRawText()) {
        std::vector<uint8_t> raw = m_content->rawData();
        std::string_view bytes(reinterpret_cast<const char*>(raw.data()), raw.size());
        auto text = util::zcStringWithEncoding(
            bytes, static_cast<platform::StringEncoding>(m_content->viewEncoding()));
        // ISO Latin-1 has a character for each byte value, so it serves when the view's encoding
        // cannot decode the article.
        if (!text)
            text = util::stringWithData(bytes, platform::ISOLatin1StringEncoding);
        std::string lf;
        // Drops a CR only when an LF follows: "a\r\nb" becomes "a\nb", while a lone CR stays.
        for (size_t i = 0; i < text->size(); ++i)
            if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n'))
                lf += (*text)[i];
        util::NBTextAttributes a;
        a.font = util::NBTextFont{"Courier", 11, false, false};
        util::NBStyledText shown;
        shown.append(lf, a);
        // Zero makes didMirror leave the layout alone and quotableRange cover the whole raw text.
        m_mirroredHeadersLength = 0;
        setStyledText(std::move(shown));
        return;
    }
    double column = 0;
    util::NBStyledText shown = m_content->formattedHeaders(&column);
    m_headerColumn = column;
    m_mirroredHeadersLength = m_content->headersLength();
    shown.append(m_content->messageBody());
    installCells(m_content->cells());
    m_urlScanLoc = 0;
    message::detectURLs(shown, kLinkColor);
    // The whole text has just been scanned, so the next doUpdate goes on from its end.
    m_urlScanLoc = shown.length();
    setStyledText(std::move(shown));
}

// Restyles the stored body as well as the view, since redisplay builds the text from the content
// and would bring the old font back.
void NBMessageView::setMessageFont(const util::NBTextFont& font) {
    setTextFont(font);
    util::NBStyledText body = m_content->messageBody();
    if (!body.empty()) {
        // Family and size change, while each run keeps its bold and italic; a run without a font
        // becomes plain, and attachments are left as they are.
        body.changeAttributes(0, body.length(), [&font](util::NBTextAttributes& a) {
            if (!a.attachment)
                a.font = util::NBTextFont{font.family, font.pointSize, a.font ? a.font->bold : false,
                                          a.font ? a.font->italic : false};
        });
        m_content->setMessageBody(std::move(body));
    }
    redisplay();
}

void NBMessageView::setErrorText(const std::string& text) {
    util::NBTextAttributes a;
    a.font = util::NBTextFont{"Helvetica", 12, false, true};
    a.foregroundColor = util::NBTextColor{0.5, 0.5, 0.5, 1};
    a.centered = true;
    util::NBStyledText shown;
    shown.append(text, a);
    // The message has no header block. It is not stored in the content either, so a later
    // redisplay replaces it.
    m_mirroredHeadersLength = 0;
    setStyledText(std::move(shown));
}

// Returns start and length of the text after the headers: 120 header characters in a text of 1000
// give {120, 880}. It uses the mirrored length because the content may already be ahead of the
// screen during a load; the clamp keeps the length from wrapping below zero.
std::pair<size_t, size_t> NBMessageView::quotableRange() const {
    size_t headers =
        std::min<size_t>(static_cast<size_t>(std::max(0, m_mirroredHeadersLength)), styledText().length());
    return {headers, styledText().length() - headers};
}

void NBMessageView::didMirror() {
    if (m_mirroredHeadersLength <= 2)
        return;
    // Names end at one column, values start 5 points right of it; a value
    // that wraps goes on at its own start, under the other values.
    int end = documentPosition(static_cast<size_t>(m_mirroredHeadersLength - 2));
    // With the header column at 80, names end at 80 and values start at 85. The left margin of 85
    // places wrapped lines there, and the indent of -85 takes the first line back to 0, where the
    // name's tab begins.
    const double valueColumn = m_headerColumn + 5;
    QList<QTextOption::Tab> tabs{QTextOption::Tab(m_headerColumn, QTextOption::RightTab),
                                 QTextOption::Tab(valueColumn, QTextOption::LeftTab)};
    for (QTextBlock block = document()->begin(); block.isValid() && block.position() < end - 1;
         block = block.next()) {
        const QTextBlockFormat current = block.blockFormat();
        // Paragraphs already laid out are passed over, because setting a format is an edit that
        // makes Qt lay the block out again, and this can run on each update.
        if (current.tabPositions() == tabs && current.leftMargin() == valueColumn &&
            current.textIndent() == -valueColumn)
            continue;
        QTextCursor cursor(block);
        QTextBlockFormat format = current;
        format.setTabPositions(tabs);
        format.setLeftMargin(valueColumn);
        format.setTextIndent(-valueColumn);
        cursor.setBlockFormat(format);
    }
}

QString NBMessageView::anchorAtPoint(const QPoint& point) const {
    return anchorAt(point);
}

// Clicks and the Open Link item both end here, so the scheme is checked at the moment of opening
// whatever the caller tested. StrictMode makes a malformed address an invalid QUrl instead of
// repairing it.
bool NBMessageView::openLink(const std::string& url) {
    if (!message::isOpenableURL(url) || !m_urlOpener)
        return false;
    return m_urlOpener(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

void NBMessageView::keyPressEvent(QKeyEvent* event) {
    // Tests the typed text, not the key code. The event is accepted even without a chain, so the
    // base class does not see the space.
    if (!event->text().isEmpty() && event->text().at(0) == QLatin1Char(' ')) {
        if (m_chain)
            m_chain->sendAction(Action::named("spacePressed:"), nullptr, this);
        event->accept();
        return;
    }
    QuotingTextView::keyPressEvent(event);
}

std::unique_ptr<QMenu> NBMessageView::contextualMenuAt(const QPoint& point) {
    std::unique_ptr<QMenu> menu;
    if (m_contextualMenu && m_contextualMenuItems)
        menu = controls::validatedContextualMenu(*m_contextualMenu, *m_contextualMenuItems);
    const QString link = anchorAtPoint(point);
    // Away from an openable link the command menu is returned unchanged, which may be nullptr.
    if (link.isEmpty() || !message::isOpenableURL(link.toStdString()))
        return menu;
    if (!menu)
        menu = std::make_unique<QMenu>();
    // Null for an empty menu: insertAction then appends, and no separator is added below the two
    // link items.
    QAction* first = menu->actions().value(0);
    auto* open = new QAction(QString::fromStdString(platform::localizedString("Open Link")), menu.get());
    // The link is captured by value, as the pointer may have moved on by the time the item is
    // chosen. With the view as context, Qt drops the connection when the view goes.
    connect(open, &QAction::triggered, this, [this, link] { openLink(link.toStdString()); });
    auto* copy = new QAction(QString::fromStdString(platform::localizedString("Copy Link")), menu.get());
    connect(copy, &QAction::triggered, this, [link] { QGuiApplication::clipboard()->setText(link); });
    menu->insertAction(first, open);
    menu->insertAction(first, copy);
    if (first)
        menu->insertSeparator(first);
    return menu;
}

void NBMessageView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // The commands act on this article: it becomes the chain's first responder's text.
    setFocus(Qt::PopupFocusReason);
    if (std::unique_ptr<QMenu> menu = contextualMenuAt(event->pos()))
        menu->exec(event->globalPos());
}

// Records what lies under the press for the two handlers that follow: mouseMoveEvent may turn it
// into a drag, mouseReleaseEvent into a click.
void NBMessageView::mousePressEvent(QMouseEvent* event) {
    m_pressedAnchor = anchorAtPoint(event->pos());
    m_pressPoint = event->pos();
    m_dragCandidate = event->button() == Qt::LeftButton && static_cast<bool>(dragDataAt(event->pos()));
    QuotingTextView::mousePressEvent(event);
}

void NBMessageView::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragCandidate && (event->buttons() & Qt::LeftButton) &&
        (event->pos() - m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the drag starts, since exec runs its own event loop and a further move
        // must not begin a second drag.
        m_dragCandidate = false;
        // A drag is no click: the link is not opened when the button comes up.
        m_pressedAnchor.clear();
        // Uses the press point, not the current one: the pointer may have left the item by the
        // time the drag distance is reached.
        if (auto data = dragDataAt(m_pressPoint)) {
            if (m_dragStarter) {
                m_dragStarter(std::move(data));
            } else {
                auto* drag = new QDrag(this);
                // QDrag takes ownership of the data, hence the release.
                drag->setMimeData(data.release());
                drag->exec(Qt::CopyAction);
            }
        }
        return;
    }
    QuotingTextView::mouseMoveEvent(event);
    QString anchor = anchorAtPoint(event->pos());
    bool hand = !anchor.isEmpty() && message::isOpenableURL(anchor.toStdString());
    if (!hand) {
        size_t index = indexAt(event->pos());
        // Away from an openable link the hand still appears over an attachment that has a file to
        // drag.
        hand = index != std::string::npos && !draggedFileAt(index).empty();
    }
    viewport()->setCursor(hand ? QCursor(Qt::PointingHandCursor) : QCursor(Qt::IBeamCursor));
}

// An attachment with a file wins over a link at the same point. A link is handed out both as URL
// and as text, so targets that accept only text can take it.
std::unique_ptr<QMimeData> NBMessageView::dragDataAt(const QPoint& point) const {
    size_t index = indexAt(point);
    if (index != std::string::npos) {
        std::string path = draggedFileAt(index);
        if (!path.empty()) {
            auto data = std::make_unique<QMimeData>();
            data->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
            return data;
        }
    }
    QString anchor = anchorAtPoint(point);
    if (anchor.isEmpty() || !message::isOpenableURL(anchor.toStdString()))
        return nullptr;
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl(anchor)});
    data->setText(anchor);
    return data;
}

void NBMessageView::mouseReleaseEvent(QMouseEvent* event) {
    QString anchor = anchorAtPoint(event->pos());
    // A click needs press and release on the same link with nothing selected, so selecting part of
    // a link's text does not open it. It is worked out before m_pressedAnchor is cleared and acted
    // on after the base class has handled the release.
    bool click = !anchor.isEmpty() && anchor == m_pressedAnchor && !textCursor().hasSelection();
    m_pressedAnchor.clear();
    m_dragCandidate = false;
    QuotingTextView::mouseReleaseEvent(event);
    if (click)
        openLink(anchor.toStdString());
}

void NBMessageView::resizeEvent(QResizeEvent* event) {
    // The base class handles the new size first; then the whole document is marked dirty, so
    // blocks whose text would not wrap differently are laid out again as well.
    QuotingTextView::resizeEvent(event);
    // Pictures and the divider follow the text width.
    document()->markContentsDirty(0, document()->characterCount());
}
