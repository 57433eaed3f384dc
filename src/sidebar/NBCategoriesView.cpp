// SPDX-License-Identifier: MIT
#include "NBCategoriesView.h"

#include "LocalizedStrings.h"
#include "TextLayer.h"
#include "TransactionScope.h"
#include "ZCButtonLayer.h"
#include "ZCGridLayer.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Builds a layer tree of topic buttons under a header and reports presses through one handler,
// which gets a topic name or none. Buttons and topics are filled together and matched by index. A
// press does not move the selection frame by itself; that takes a call of setSelectedTopic. Layer
// coordinates run y up from the bottom edge while the widget's run y down, so layOut works from
// the current height and buttonRect converts back.
QString localized(const char* key) {
    return QString::fromStdString(platform::localizedString(key));
}

constexpr int kSide = 128;
constexpr double kPicture = kSide;
// The room above the grid for the header bar.
constexpr int kHeaderRoom = 36;

// "directory-icon-mask": the picture's rounded corners.
const QImage& iconMask() {
    // Drawn once, on the first call, and shared by the buttons from then on.
    static const QImage image = [] {
        QImage mask(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, kPicture, kPicture), 14, 14);
        p.fillPath(path, Qt::white);
        return mask;
    }();
    return image;
}

// "directory-icon-effect": a gloss over the picture's upper half and a dark edge.
const QImage& iconEffect() {
    static const QImage image = [] {
        const int side = NBCategoriesView::kButtonSize;
        QImage effect(side, side, QImage::Format_ARGB32_Premultiplied);
        effect.fill(Qt::transparent);
        QPainter p(&effect);
        p.setRenderHint(QPainter::Antialiasing);
        // The picture is inset by 5 points on each side: 5 + 128 + 5 makes the button's 138.
        const QRectF picture(5, 5, kPicture, kPicture);
        QPainterPath path;
        path.addRoundedRect(picture, 14, 14);
        // The gradient ends at the picture's centre, and its last colour, fully transparent,
        // carries on below, so the lower half stays clear.
        QLinearGradient gloss(0, picture.top(), 0, picture.center().y());
        gloss.setColorAt(0, QColor(255, 255, 255, 90));
        gloss.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillPath(path, gloss);
        p.setPen(QPen(QColor(0, 0, 0, 160), 1));
        p.drawPath(path);
        return effect;
    }();
    return image;
}

// "directory-selection": the frame of the selected topic.
const QImage& selectionFrame() {
    static const QImage image = [] {
        const int side = NBCategoriesView::kButtonSize;
        QImage frame(side, side, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(120, 180, 255), 4));
        // The inset of 2 is half the pen's width, which keeps the whole stroke inside the image.
        p.drawRoundedRect(QRectF(2, 2, side - 4, side - 4), 16, 16);
        return frame;
    }();
    return image;
}

QColor grey(double white) {
    return QColor::fromRgbF(float(white), float(white), float(white));
}

} // namespace

// A topic's picture button: picture, effect and selection layers, no text.
class NBCategoriesView::TopicButton : public ZCButtonLayer {
public:
    // Holds the view by reference, so a button must not be used after its view is gone. The name
    // doubles as the accessibility description because the button has no text.
    TopicButton(NBCategoriesView& view, std::string name) : m_view(view), m_name(std::move(name)) {
        setAccessibilityDescription(QString::fromStdString(m_name));
    }
    const std::string& topicName() const { return m_name; }
    // Needs build() to have run, since that creates the selection layer. An empty image takes the
    // frame away.
    void setSelected(bool selected) { m_selection->setContents(selected ? selectionFrame() : QImage()); }
    void build(const QImage& picture) {
        const double side = NBCategoriesView::kButtonSize;
        setAnchorPoint(QPointF(0, 0));
        setBounds(QRectF(0, 0, side, side));
        auto image = Layer::create();
        image->setFrame(QRectF(5, 5, kPicture, kPicture));
        image->setContents(picture);
        // The mask is placed in the picture layer's own coordinates, hence at 0, 0 and not at 5,
        // 5.
        auto mask = Layer::create();
        mask->setFrame(QRectF(0, 0, kPicture, kPicture));
        mask->setContents(iconMask());
        image->setMask(mask);
        addSublayer(image);
        auto effect = Layer::create();
        effect->setFrame(QRectF(0, 0, side, side));
        effect->setContents(iconEffect());
        addSublayer(effect);
        m_selection = Layer::create();
        m_selection->setFrame(QRectF(0, 0, side, side));
        addSublayer(m_selection);
    }
    // Reports the topic on the press itself, without waiting for the release.
    bool layerMouseDown(const LayerMouseEvent& event, QPointF) override {
        if (event.button != Qt::LeftButton)
            return false;
        m_view.topicClicked(m_name);
        return true;
    }
    // Takes the same path as a mouse press, so both reach the topic handler alike.
    bool accessiblePress() override {
        m_view.topicClicked(m_name);
        return true;
    }
    bool accessibleEnabled() const override { return true; }

private:
    NBCategoriesView& m_view;
    std::string m_name;
    LayerPtr m_selection;
};

NBCategoriesView::NBCategoriesView(QWidget* parent)
    : ZCResponderLayerHostingView(parent), m_grid(ZCGridLayer::create()) {
    // The panel's gradient shows through the layers.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAttribute(Qt::WA_TranslucentBackground);
    setBackgroundColor(Qt::transparent);
    setMinimumHeight(kHeaderHeight);
    TransactionScope quiet(true);
    m_headerBar = Layer::create();
    m_headerBar->setAnchorPoint(QPointF(0, 0));
    m_title = TextLayer::create();
    QFont title = font();
    title.setPixelSize(18);
    title.setBold(true);
    m_title->setFont(title);
    m_title->setForegroundColor(Qt::white);
    m_title->setString(localized("Directory"));
    m_title->setShadowOpacity(1);
    m_title->setShadowRadius(1);
    m_title->setShadowOffset(QPointF(0, -1));
    m_title->setAnchorPoint(QPointF(0, 0));
    m_headerBar->addSublayer(m_title);
    m_hint = TextLayer::create();
    QFont hint = font();
    hint.setPixelSize(14);
    m_hint->setFont(hint);
    m_hint->setForegroundColor(grey(0.7));
    m_hint->setAlignmentMode(TextLayer::Alignment::Right);
    m_hint->setTruncationMode(TextLayer::Truncation::Tail);
    m_hint->setString(localized("Click a topic to automatically search for related groups on your server."));
    m_hint->setShadowOpacity(1);
    m_hint->setShadowRadius(1);
    m_hint->setShadowOffset(QPointF(0, -1));
    // Anchored at its right end, so layOut can pin it to the end of the bar whatever its width.
    m_hint->setAnchorPoint(QPointF(1, 0));
    m_headerBar->addSublayer(m_hint);
    m_separator = Layer::create();
    m_separator->setBackgroundColor(grey(0.5));
    m_headerBar->addSublayer(m_separator);
    rootLayer().addSublayer(m_headerBar);
    m_grid->setTiling(ZCGridLayer::Uniform);
    m_grid->setCellPadding(kPadding);
    m_grid->setAnchorPoint(QPointF(0, 0));
    m_grid->setLayers({});
    rootLayer().addSublayer(m_grid);
    layOut();
}

NBCategoriesView::~NBCategoriesView() = default;

// Replaces all the buttons. The selected name is kept, so a new topic of that name is framed
// again; if there is none, the name stays stored and nothing is framed. Buttons must go in topic
// order, because topicAt looks up the name by the button's index.
void NBCategoriesView::setTopics(std::vector<Topic> topics) {
    m_topics = std::move(topics);
    TransactionScope quiet(true);
    m_buttons.clear();
    std::vector<LayerPtr> layers;
    for (const Topic& topic : m_topics) {
        auto button = std::make_shared<TopicButton>(*this, topic.name);
        button->build(pictureForTopic(topic.name));
        button->setSelected(m_selected && *m_selected == topic.name);
        m_buttons.push_back(button);
        layers.push_back(button);
    }
    m_grid->setLayers(std::move(layers));
    layOut();
    // The new topics can change heightForWidth, so the surrounding layout has to ask again.
    updateGeometry();
}

// Redraws the frames without calling the topic handler, so the handler itself can call this
// without looping. None clears every frame.
void NBCategoriesView::setSelectedTopic(std::optional<std::string> name) {
    m_selected = std::move(name);
    TransactionScope quiet(true);
    for (const auto& button : m_buttons) {
        // The cast holds because setTopics puts only TopicButton objects into m_buttons.
        auto& topic = static_cast<TopicButton&>(*button);
        topic.setSelected(m_selected && *m_selected == topic.topicName());
    }
}

void NBCategoriesView::topicClicked(const std::string& name) {
    if (m_handler)
        m_handler(name);
}

int NBCategoriesView::heightForWidth(int width) const {
    return static_cast<int>(m_grid->heightForWidth(width)) + kHeaderRoom;
}

// Hangs everything from the top edge. In a 600 by 500 panel the bar is 552 wide and spans y 452 to
// 500; a grid 300 high goes to y 164, so its top at 464 reaches 12 points into the bar's frame.
void NBCategoriesView::layOut() {
    TransactionScope quiet(true);
    const double w = width(), h = height();
    const double bar = std::max(0.0, w - 48);
    m_headerBar->setFrame(QRectF(24, h - kHeaderHeight, bar, kHeaderHeight));
    const double titleWidth = std::ceil(m_title->preferredSize().width());
    m_title->setFrame(QRectF(0, 4, titleWidth, 22));
    // The hint gets what the title leaves over. The floor of zero keeps a narrow panel from giving
    // it a negative width.
    m_hint->setBounds(QRectF(0, 0, std::max(0.0, bar - titleWidth), 18));
    m_hint->setPosition(QPointF(bar, 4));
    // With y running up, 0 is the bar's lower edge, so the line lies between header and topics.
    m_separator->setFrame(QRectF(0, 0, bar, 1));
    // The grid's height depends on its width, so the width must be set before the height is read
    // below.
    m_grid->setWidth(w);
    // The grid keeps its distance from the top, under the header.
    m_grid->setPosition(QPointF(0, h - kHeaderRoom - m_grid->bounds().height()));
}

void NBCategoriesView::resizeEvent(QResizeEvent* event) {
    ZCResponderLayerHostingView::resizeEvent(event);
    syncRootSize();
    // Positions are measured from the bottom, so a change of height alone moves the header and the
    // grid.
    layOut();
}

// An index past the end gives an empty rectangle, which contains no point.
QRect NBCategoriesView::buttonRect(size_t index) const {
    if (index >= m_buttons.size())
        return QRect();
    // Grid and button frames are y up; the widget is y down.
    const QRectF frame = m_buttons[index]->frame().translated(m_grid->frame().topLeft());
    // In a widget 500 high, a button at y 294 and 138 high gets its top at 500 - 294 - 138 = 68.
    return QRectF(frame.x(), height() - frame.y() - frame.height(), frame.width(), frame.height()).toRect();
}

// Follows the buttons as last laid out; a point in the padding between them gives none.
std::optional<std::string> NBCategoriesView::topicAt(QPoint point) const {
    for (size_t i = 0; i < m_buttons.size(); ++i)
        if (buttonRect(i).contains(point))
            return m_topics[i].name;
    return std::nullopt;
}

QImage NBCategoriesView::pictureForTopic(const std::string& name) const {
    // With no folder set the lookup is skipped. A file that is missing or can't be read loads as a
    // null image and also ends at the drawn tile.
    if (!m_pictureFolder.empty()) {
        QImage file(QString::fromStdString(m_pictureFolder + "/directory-" + name + ".jpg"));
        // Scales until the square is covered, then crops from the top left: a 300 by 200 file
        // becomes 192 by 128 and loses its right 64 columns.
        if (!file.isNull())
            return file.scaled(kSide, kSide, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                .copy(0, 0, kSide, kSide);
    }
    QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The remainder is 0 to 359, a valid hue. Equal names get equal colours within one run of the
    // program.
    const int hue = static_cast<int>(std::hash<std::string>()(name) % 360);
    QLinearGradient g(0, 0, 0, kPicture);
    g.setColorAt(0, QColor::fromHsv(hue, 120, 230));
    g.setColorAt(1, QColor::fromHsv(hue, 200, 120));
    p.fillRect(image.rect(), g);
    QFont font;
    font.setPixelSize(64);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(255, 255, 255, 220));
    // Centred in the top 104 rows rather than all 128, which leaves room for the name below.
    p.drawText(QRect(0, 0, 128, 104), Qt::AlignCenter, QString::fromStdString(name.substr(0, 1)).toUpper());
    font.setPixelSize(14);
    font.setBold(false);
    p.setFont(font);
    p.drawText(QRect(4, 96, 120, 24), Qt::AlignCenter, QString::fromStdString(name));
    return image;
}

// The press is routed first in the condition, so topic buttons get it even when no handler is set.
void NBCategoriesView::mousePressEvent(QMouseEvent* event) {
    const LayerMouseEvent e{event->position(), event->button(), event->modifiers(), 1};
    // A press no topic button takes, beside the buttons, deselects.
    if (!routeMouse(MouseOperation::Down, e) && m_handler)
        m_handler(std::nullopt);
    event->accept();
}
