// SPDX-License-Identifier: MIT
#include "NBFlatThreadView.h"

#include "Log.h"
#include "MainThreadProxy.h"
#include "NBDatabaseObjectID.h"
#include "NBMessageConsumer.h"
#include "NBMessageLoadOperation.h"
#include "NBMessageView.h"
#include "NBNewsgroup.h"
#include "NBPoster.h"
#include "NNTPErr.h"
#include "TextEncoding.h"

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// Turns a thread into a stack of article views and paints the rows around them. setThread() and
// setEncoding() both run clear() and then load(), which makes one hidden view per article in
// m_pendingViews and a Loader that feeds their decoders. When an article ends, a call posted to
// the main thread lets addMessageView() put its view in m_messageViews, fit it and lay out the
// stack again. Posted calls carry the m_generation of their load and are dropped once clear() has
// raised it or the widget is gone. Painting and hovering take their rows from the views' geometry.
const QColor kLightTint = QColor::fromRgbF(0.941f, 0.945f, 0.953f);
const QColor kDarkTint = QColor::fromRgbF(0.89f, 0.898f, 0.91f);

QFont rowFont(const QFont& base, bool bold) {
    QFont font = base;
    font.setPointSizeF(12);
    font.setBold(bold);
    return font;
}

// The reply arrow of the hover button.
QIcon replyIcon() {
    QPixmap pixmap(20, 14);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(70, 80, 95), 1.8);
    painter.setPen(pen);
    QPainterPath arc;
    arc.moveTo(17, 12);
    arc.cubicTo(17, 4, 10, 4, 6, 5);
    painter.drawPath(arc);
    QPainterPath head;
    head.moveTo(2, 5);
    head.lineTo(7.5, 1);
    head.lineTo(7.5, 9);
    head.closeSubpath();
    painter.fillPath(head, pen.color());
    return QIcon(pixmap);
}

} // namespace

// The one consumer of a thread's load: each article's lines go to the
// decoder of the article view made for it; the end of an article hands the
// view to the main thread. Loading thread only, apart from creation.
class NBFlatThreadView::Loader : public NBMessageConsumer {
public:
    using ArticleEnd = std::function<void(size_t index)>;

    // The message pointers serve just as keys, compared by address and never followed. The order
    // of the articles matters, since the position is what articleEnd is given.
    Loader(std::vector<std::pair<const NBMessage*, std::shared_ptr<NBMessageConsumer>>> articles,
           ArticleEnd articleEnd, std::function<void()> loadEnd)
        : m_articles(std::move(articles)), m_articleEnd(std::move(articleEnd)),
          m_loadEnd(std::move(loadEnd)) {}

    std::vector<uint8_t> messageData() override {
        return m_current ? m_current->messageData() : std::vector<uint8_t>{};
    }
    void didReceiveMessageLine(const char* line, int32_t length, NNTPSocket* socket) override {
        if (m_current)
            m_current->didReceiveMessageLine(line, length, socket);
    }
    void didStartReceivingMessage(const std::shared_ptr<NBMessage>& message, int32_t part) override {
        // If an article is still open when the next one starts, it is let go first, so that the
        // new lines cannot reach the earlier article's decoder.
        if (m_current) {
            platform::conditionFailed(
                "loadingMessageView should have been cleared out before starting a new one");
            m_current.reset();
        }
        auto it = std::find_if(m_articles.begin(), m_articles.end(),
                               [&](const auto& a) { return message && a.first == message.get(); });
        // With no match m_current stays null, so the lines and the end of an unknown article are
        // ignored.
        if (it == m_articles.end())
            return;
        m_current = it->second;
        // load() fills the articles and m_pendingViews in the same loop, so this index also finds
        // the view in m_pendingViews.
        m_currentIndex = static_cast<size_t>(it - m_articles.begin());
        m_current->didStartReceivingMessage(message, part);
    }
    void didFinishReceivingMessage(const std::shared_ptr<NBMessage>& message, int32_t result) override {
        if (!m_current)
            return;
        // Each article view ends its own load with the article's result.
        m_current->didFinishReceivingMessage(message, result);
        m_current->didFinishReceivingMessages(result);
        m_current.reset();
        // Comes last, so that whatever the decoder posts to the main thread while ending is queued
        // ahead of addMessageView().
        m_articleEnd(m_currentIndex);
    }
    void didFinishReceivingMessages(int32_t) override {
        // The load can end in the middle of an article. Its decoder is then told of a cancel, but
        // m_articleEnd is not called, so the view stays hidden among the pending ones.
        if (m_current) {
            m_current->didFinishReceivingMessages(NNTPErrCancelled);
            m_current.reset();
        }
        m_loadEnd();
    }

private:
    const std::vector<std::pair<const NBMessage*, std::shared_ptr<NBMessageConsumer>>> m_articles;
    const ArticleEnd m_articleEnd;
    const std::function<void()> m_loadEnd;
    std::shared_ptr<NBMessageConsumer> m_current;
    size_t m_currentIndex = 0;
};

NBFlatThreadView::NBFlatThreadView(QWidget* parent, std::string tempParent)
    : QWidget(parent), m_tempParent(std::move(tempParent)) {
    // Without tracking, Qt reports mouse moves only while a button is held, and hovering would not
    // bring up the reply button.
    setMouseTracking(true);
    m_replyButton = new QToolButton(this);
    m_replyButton->setIcon(replyIcon());
    m_replyButton->setToolTip(QStringLiteral("Reply"));
    m_replyButton->setAutoRaise(false);
    m_replyButton->setFixedSize(32, 20);
    m_replyButton->hide();
    QObject::connect(m_replyButton, &QToolButton::clicked, this, [this] { replyButtonPressed(); });
}

NBFlatThreadView::~NBFlatThreadView() {
    *m_alive = false;
    // The flag is cleared before the cancel, so calls already posted find it false, or find it
    // expired once the members are destroyed. The article views are child widgets and go with this
    // one.
    if (m_loadOperation)
        m_loadOperation->cancel();
}

void NBFlatThreadView::setThread(const NBRef<NBMessageThread>& thread) {
    if (thread == m_thread && (thread || m_messageViews.empty()))
        return;
    // Must be set before load(), which reads the articles from m_thread.
    m_thread = thread;
    clear();
    load();
}

void NBFlatThreadView::setEncoding(uint64_t encoding) {
    // Without a thread the value is just kept for the next load. With one, the articles are loaded
    // again even if the encoding is the same.
    m_encoding = encoding;
    if (m_thread) {
        clear();
        load();
    }
}

void NBFlatThreadView::clear() {
    // Raised first, so that calls the old load has already posted, or posts while it is being
    // cancelled, no longer match.
    ++m_generation;
    if (m_loadOperation) {
        m_loadOperation->cancel();
        m_loadOperation.reset();
    }
    m_replyButton->hide();
    // Cleared before the views are deleted, as it may point to one of them.
    m_replyMessageView = nullptr;
    for (NBMessageView* view : m_pendingViews)
        delete view;
    // m_pendingViews holds all views of the load, stacked or not, and m_messageViews is a part of
    // it. Deleting through the first list frees each view once; the second is merely emptied. Both
    // must be empty before layoutViews() runs.
    m_pendingViews.clear();
    m_messageViews.clear();
    layoutViews();
    update();
}

void NBFlatThreadView::load() {
    std::vector<NBRef<NBMessage>> messages =
        m_thread ? m_thread->messages() : std::vector<NBRef<NBMessage>>{};
    std::vector<std::pair<const NBMessage*, std::shared_ptr<NBMessageConsumer>>> articles;
    for (const auto& message : messages) {
        auto* view = new NBMessageView(this, m_tempParent, true);
        view->hide();
        view->setFrameShape(QFrame::NoFrame);
        // The view is sized to its text and the outer page does the scrolling, so it needs no bars
        // of its own.
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QPalette palette = view->palette();
        // A transparent base lets the row tints drawn in paintEvent() show through the text.
        palette.setColor(QPalette::Base, Qt::transparent);
        view->setPalette(palette);
        view->viewport()->setAutoFillBackground(false);
        view->setEncoding(m_encoding);
        view->installEventFilter(this);
        // The viewport gets its own filter because Qt delivers mouse moves over the text to it and
        // not to the view around it.
        view->viewport()->installEventFilter(this);
        view->setCurrentMessage(message);
        articles.emplace_back(message.get(), view->makeDecoder());
        m_pendingViews.push_back(view);
    }
    std::weak_ptr<bool> alive = m_alive;
    // Taken after clear() has raised it. If this load has generation 3 and another thread makes it
    // 4, a late call for index 0 is dropped, though index 0 would be a valid place in the new
    // list. The check is made when the call runs on the main thread, where clear() runs too, so
    // the two cannot overlap.
    uint64_t generation = m_generation;
    auto onMain = [this, alive, generation](std::function<void()> call) {
        platform::MainThreadProxy().post([this, alive, generation, call = std::move(call)] {
            auto live = alive.lock();
            if (live && *live && generation == m_generation)
                call();
        });
    };
    auto loader = std::make_shared<Loader>(
        std::move(articles),
        [onMain, this](size_t index) { onMain([this, index] { addMessageView(index); }); },
        [onMain, this] { onMain([this] { update(); }); });
    auto op = NBMessageLoadOperation::loadOperationForMessages(messages, loader);
    // A fully cached load runs right here and is not kept in m_loadOperation. Its articles still
    // join the stack through posted calls, after load() has returned.
    if (op->allMessagesCached()) {
        op->run();
        return;
    }
    m_loadOperation = op;
    // The first article's newsgroup chooses the server for the whole operation; with no article or
    // no group the queuer gets null. Without a queuer the operation is kept but not started here.
    auto group = messages.empty() ? nullptr : messages.front()->newsgroup();
    if (m_queuer)
        m_queuer(group ? group->server() : nullptr, op);
}

void NBFlatThreadView::addMessageView(size_t index) {
    if (index >= m_pendingViews.size())
        return;
    NBMessageView* view = m_pendingViews[index];
    // An article reported twice must not be stacked twice.
    if (std::find(m_messageViews.begin(), m_messageViews.end(), view) != m_messageViews.end())
        return;
    // The view's own end (flush, read mark) was posted before this call.
    view->stopUpdating();
    fit(*view);
    // Views are appended as their articles end, so the stack follows the order of loading.
    m_messageViews.push_back(view);
    view->show();
    layoutViews();
    update();
}

void NBFlatThreadView::fit(NBMessageView& view) const {
    const double w = std::max(24.0, width() - 145.0);
    view.document()->setTextWidth(w);
    double h = view.document()->documentLayout()->documentSize().height();
    // Text heights are rounded up, 300.2 to 301, and the upper bound keeps the value within the
    // range of an int.
    view.resize(static_cast<int>(w), static_cast<int>(std::clamp(std::ceil(h), 24.0, 10'000'000.0)));
}

// Places each view below its band and adds up the page height. Two views 20 and 200 high are
// placed at y = 30 with height 48 and at y = 108 with height 200, for a page of 308.
void NBFlatThreadView::layoutViews() {
    const int w = width();
    double offset = 0;
    for (NBMessageView* view : m_messageViews) {
        double h = std::max(kMinimumArticleHeight, static_cast<double>(view->height()));
        view->setGeometry(static_cast<int>(kColumnWidth), static_cast<int>(offset + kBandHeight),
                          std::max(24, w - 165), static_cast<int>(h));
        view->document()->setTextWidth(std::max(24, w - 165));
        offset += h + kBandHeight;
    }
    setMinimumHeight(static_cast<int>(offset));
    // A scroll area that resizes its widget itself is left to do so. Otherwise the page is made at
    // least as tall as the viewport, so a short thread still fills it. The resize may come back
    // through resizeEvent(), which ends because the second layout finds the same height.
    if (QScrollArea* area = scrollArea(); area && !area->widgetResizable())
        resize(width(), std::max(area->viewport()->height(), static_cast<int>(offset)));
    else if (!area && height() < offset)
        resize(width(), static_cast<int>(offset));
}

void NBFlatThreadView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Text wraps anew only when the width changes, so a change of height alone skips the costly
    // fitting. The initial -1 makes the first event count as a change. Pending views are left out,
    // as addMessageView() fits them when they join.
    if (width() != m_fittedWidth) {
        m_fittedWidth = width();
        for (NBMessageView* view : m_messageViews)
            fit(*view);
    }
    layoutViews();
}

// QScrollArea puts its widget inside a viewport, so the area is the grandparent. The result is
// null when this view is not placed that way.
QScrollArea* NBFlatThreadView::scrollArea() const {
    QWidget* viewport = parentWidget();
    return viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
}

std::string NBFlatThreadView::reencoded(const std::string& text) const {
    // For these two values the text is shown as stored. Otherwise it is decoded again, and a text
    // that cannot be decoded is shown unchanged.
    if (m_encoding == 0 || m_encoding == platform::ISOLatin1StringEncoding)
        return text;
    return util::decodeWithEncoding(text, static_cast<platform::StringEncoding>(m_encoding)).value_or(text);
}

std::string NBFlatThreadView::shownSubject(const NBMessageView& view) const {
    NBRef<NBMessage> message = view.currentMessage();
    return message ? reencoded(message->subject()) : std::string();
}

std::string NBFlatThreadView::shownPoster(const NBMessageView& view) const {
    // The result is empty if the message, its poster id or the poster object is missing.
    NBRef<NBMessage> message = view.currentMessage();
    if (message)
        if (auto id = message->posterid())
            if (auto p = refCast<NBPoster>(id->object()))
                return reencoded(p->name());
    return {};
}

void NBFlatThreadView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRectF dirty = event->rect();
    painter.fillRect(dirty, Qt::white);
    const double w = width();
    const QFont plain = rowFont(font(), false), bold = rowFont(font(), true);
    bool alternate = false;
    for (size_t i = 0; i < m_messageViews.size(); ++i) {
        NBMessageView* view = m_messageViews[i];
        const double y = view->y();
        // QRect::bottom() is the last row of pixels inside: a view at y = 30 with height 48 gives
        // 77, and the row ends at 78.
        double bottom = view->geometry().bottom() + 1;
        // The last row's colours run on to the bottom of the widget when the articles do not fill
        // it.
        if (i + 1 == m_messageViews.size())
            bottom = std::max(bottom, static_cast<double>(height()));
        const double rowHeight = bottom - (y - kBandHeight);
        NBRef<NBMessage> message = view->currentMessage();
        if (message) {
            const std::string poster = shownPoster(*view);
            const std::string subject = shownSubject(*view);
            QRectF left(0, y - kBandHeight, kColumnWidth, rowHeight);
            if (left.intersects(dirty)) {
                painter.fillRect(left, alternate ? kDarkTint : kLightTint);
                painter.setPen(Qt::black);
                painter.setFont(bold);
                QRectF name(10, y - 20, 140, 15);
                painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                                 QFontMetricsF(bold).elidedText(QString::fromStdString(poster),
                                                                Qt::ElideRight, name.width()));
                if (auto posted = message->postDate()) {
                    painter.setFont(plain);
                    painter.drawText(
                        QRectF(10, y, 140, 15), Qt::AlignLeft | Qt::AlignVCenter,
                        QLocale(QLocale::English)
                            .toString(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(*posted)),
                                      QLocale::ShortFormat));
                }
            }
            QRectF right(kColumnWidth, y - kBandHeight, w - kColumnWidth, rowHeight);
            if (right.intersects(dirty)) {
                // Rows that are not alternate keep the white fill from above on this side.
                if (alternate)
                    painter.fillRect(right, kLightTint);
                painter.setPen(Qt::black);
                painter.setFont(bold);
                QRectF title(170, y - 20, w - 180, 15);
                painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                                 QFontMetricsF(bold).elidedText(QString::fromStdString(subject),
                                                                Qt::ElideRight, title.width()));
            }
        }
        // Flipped even for a view without a message, so the tints of the rows below do not depend
        // on it.
        alternate = !alternate;
    }
    if (!m_messageViews.empty()) {
        QLinearGradient shadow(150, 0, 160, 0);
        shadow.setColorAt(0, QColor(0, 0, 0, 0));
        shadow.setColorAt(1, QColor(0, 0, 0, 13));
        // Painted after the rows, so that it darkens the last 10 points of the column over either
        // tint.
        painter.fillRect(QRectF(150, 0, 10, height()), shadow);
    }
}

void NBFlatThreadView::hoverAt(const QPointF& point) {
    NBMessageView* hovered = nullptr;
    for (NBMessageView* view : m_messageViews) {
        QRectF row(0, view->y() - kBandHeight, width(), view->height() + kBandHeight);
        // QRectF::contains() counts the edges, so a point on the border of two rows lies in both
        // and the later, lower row wins.
        if (row.contains(point))
            hovered = view;
    }
    if (hovered == m_replyMessageView)
        return;
    m_replyMessageView = hovered;
    if (!hovered) {
        m_replyButton->hide();
        return;
    }
    // That is 22 points below the view's top, under the date line, which ends at 15. The button
    // ends at 42, inside even the smallest article height of 48.
    m_replyButton->setGeometry(10, static_cast<int>(hovered->y() - kBandHeight + 52), 32, 20);
    m_replyButton->show();
    m_replyButton->raise();
}

void NBFlatThreadView::mouseMoveEvent(QMouseEvent* event) {
    hoverAt(event->position());
    QWidget::mouseMoveEvent(event);
}

void NBFlatThreadView::leaveEvent(QEvent* event) {
    // A leave event with the cursor still inside the rectangle keeps the hovered row. Otherwise
    // the point (-1, -1), which lies in no row, hides the button.
    if (!rect().contains(mapFromGlobal(QCursor::pos())))
        hoverAt(QPointF(-1, -1));
    QWidget::leaveEvent(event);
}

// The article views cover most of their rows and take the mouse events there, so these are mapped
// into this view's coordinates for hoverAt(). The events are not consumed and go on to the article
// view.
bool NBFlatThreadView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) {
        if (auto* widget = qobject_cast<QWidget*>(watched)) {
            QPoint local = event->type() == QEvent::MouseMove
                               ? static_cast<QMouseEvent*>(event)->position().toPoint()
                               : widget->mapFromGlobal(QCursor::pos());
            hoverAt(widget->mapTo(this, local));
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NBFlatThreadView::replyButtonPressed() {
    if (!m_replyMessageView || !m_replyHandler)
        return;
    NBRef<NBMessage> message = m_replyMessageView->currentMessage();
    if (message)
        m_replyHandler(message, m_replyMessageView->replyText());
}

// Returns false when there is no scroll area or the page is already at the top, so true means that
// a scroll step was triggered.
bool NBFlatThreadView::pageUp() {
    QScrollArea* area = scrollArea();
    if (!area)
        return false;
    QScrollBar* bar = area->verticalScrollBar();
    if (bar->value() <= 0)
        return false;
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    return true;
}

bool NBFlatThreadView::pageDown() {
    QScrollArea* area = scrollArea();
    if (!area)
        return false;
    QScrollBar* bar = area->verticalScrollBar();
    // A page 1000 high in a viewport of 400 is at its end when the bar stands at 600.
    if (height() <= bar->value() + area->viewport()->height())
        return false;
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    return true;
}

// Joins the articles into one temporary view and prints that, leaving the views on screen
// untouched.
void NBFlatThreadView::print(QPrinter& printer) const {
    NBMessageView copy(nullptr, m_tempParent, true);
    util::NBStyledText text;
    for (NBMessageView* view : m_messageViews) {
        for (const auto& run : view->styledText().runs())
            if (run.attributes.attachment)
                copy.setAttachmentCell(run.attributes.attachment.get(),
                                       view->sharedAttachmentCell(run.attributes.attachment.get()));
        text.append(view->styledText());
        // A line end is added only where one is lacking, so that the next article starts on its
        // own line: "abc" and "def" become "abc", a line end, "def" and a line end.
        if (!text.empty() && text.characters().back() != U'\n')
            text.append("\n");
    }
    copy.setStyledText(std::move(text));
    copy.print(printer);
}
