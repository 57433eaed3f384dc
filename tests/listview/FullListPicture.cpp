// SPDX-License-Identifier: MIT
// Writes full-list.png into the build folder: a list under its column header
// with an expanded thread (disclosure triangles, indented replies), a run of
// adjacent selected rows sharing one gradient, and rows carrying number pills,
// a progress bar, progress pies, a spinner and a scrubber, for a person to
// look at; checks a few pixels.
#include "ListTestSupport.h"
#include "TransactionScope.h"
#include "UserDefaults.h"
#include "ZCColumnCellProvider.h"
#include "ZCDisclosureButtonLayer.h"
#include "ZCListHeaderView.h"
#include "ZCListRowUpdating.h"
#include "ZCNumberPillLayer.h"
#include "ZCProgressBarLayer.h"
#include "ZCProgressPieLayer.h"
#include "ZCScrubberLayer.h"
#include "ZCSpinnerLayer.h"

#include <QPainter>

#include <filesystem>
#include <map>

using namespace listtest;

namespace {

// The delegate's row height, the row bounds and the gradient figures checked at the end all come
// from this one value. The nine top-level rows and two replies take 11 x 22 = 242 of the 264
// points in kListHeight, so every row shows without scrolling.
constexpr double kRowHeight = 22;
constexpr int kWidth = 640, kHeaderHeight = 19, kListHeight = 264;

// What a row shows besides its subject.
struct Look {
    // The test fills these fields by position in braces, so a new field belongs at the end and the
    // order must stay. A value further along needs fillers before it, as in 0, false, -1, -1, true
    // for a lone spinner.
    std::string from, date;
    int64_t posts = 0;        // a number pill when not 0
    bool thread = false;      // a disclosure triangle
    float bar = -1, pie = -1; // a progress bar, a pie (none below 0)
    bool spinner = false;     // a spinner where the triangle would be
    double scrub = -1;        // a scrubber (none below 0)
};

// Keyed by the row's subject. The map is static and outlives the test, which is why TearDown
// empties it.
std::map<std::string, Look>& looks() {
    static std::map<std::string, Look> all;
    return all;
}

// A row with one cell per column; the header's geometry places the cells.
class PictureRow : public ZCListRow, public ZCColumnCellProvider {
public:
    // Index lookup adds a default Look for a name nobody described, so such a row shows its
    // subject and no controls. The Look is copied here: a call to look() after the row exists does
    // not change it.
    explicit PictureRow(const std::string& name) : m_look(looks()[name]) {
        setBounds(QRectF(0, 0, kWidth, kRowHeight));
        // These identifiers must match the ones SetUp gives the header's columns. The cells have
        // to exist before text() and centre() run, because both look them up by index, and a
        // missing name would yield a null layer.
        for (const char* id : {"status", "subject", "posts", "from", "progress", "date"}) {
            LayerPtr cell = Layer::create();
            cell->setAnchorPoint(QPointF(0, 0));
            cell->setBounds(QRectF(0, 0, 40, kRowHeight));
            // Place and width are provisional until the delegate runs positionRow with the
            // header's columns.
            cell->setPosition(QPointF(0, 0));
            addSublayer(cell);
            m_cells[id] = cell;
        }
        m_subject = text("subject", QString::fromStdString(name), 4);
        m_from = text("from", QString::fromStdString(m_look.from), 4);
        m_date = text("date", QString::fromStdString(m_look.date), 4);
        if (m_look.thread) {
            m_triangle = ZCDisclosureButtonLayer::create();
            // Triangle, spinner and pie all go into the status cell at nearly the same x, so a
            // Look should ask for one of them at most.
            centre("status", m_triangle, 5);
        }
        if (m_look.spinner) {
            m_spinner = ZCSpinnerLayer::create();
            m_spinner->setBounds(QRectF(0, 0, 16, 16));
            centre("status", m_spinner, 4);
            m_spinner->start();
        }
        // Zero counts as a pie with no progress yet; a negative value is what leaves it out. The
        // bar and the scrubber below follow the same rule.
        if (m_look.pie >= 0) {
            m_pie = ZCProgressPieLayer::create();
            m_pie->setBounds(QRectF(0, 0, 16, 16));
            m_pie->setProgress(m_look.pie);
            centre("status", m_pie, 4);
        }
        if (m_look.posts) {
            m_pill = ZCNumberPillLayer::numberPillWithCount(m_look.posts);
            centre("posts", m_pill, 6);
        }
        if (m_look.bar >= 0) {
            auto bar = ZCProgressBarLayer::create();
            // Sets the width alone and keeps the height the bar came with. From x 6 it ends at
            // 102, inside the 110 points asked for the progress column.
            bar->setBounds(QRectF(0, 0, 96, bar->bounds().height()));
            bar->setProgress(m_look.bar);
            centre("progress", bar, 6);
        }
        if (m_look.scrub >= 0) {
            auto scrubber = ZCScrubberLayer::create();
            // The progress is the same 0.8 for each scrubber; the Look's value sets the offset.
            // The scrubber shares its cell and its x with the bar, so a row should have one or the
            // other.
            scrubber->setProgress(0.8);
            scrubber->setOffset(m_look.scrub);
            centre("progress", scrubber, 6);
        }
    }
    // The cell stays owned by m_cells and the layer tree. An identifier without a cell gives null.
    Layer* layerForColumn(const std::string& identifier) override {
        auto it = m_cells.find(identifier);
        return it == m_cells.end() ? nullptr : it->second.get();
    }
    void setIndexPath(const ZCIndexPath& path) override {
        // The base class comes first because keyOrSelectionChanged, called at the end, reads
        // indexPath() to choose the background.
        ZCListRow::setIndexPath(path);
        // Replies are indented under their thread.
        double indent = 14 * (static_cast<double>(std::max<uint64_t>(path.length(), 1)) - 1);
        m_subject->setPosition(QPointF(4 + indent, m_subject->position().y()));
        // The background depends on the path's depth, so a new path needs the colours worked out
        // again.
        keyOrSelectionChanged();
    }
    // The colours invert when the row is both selected and key; a selected row in a list that is
    // not key keeps its dark ink. The optional controls may be null and are checked one by one.
    void keyOrSelectionChanged() override {
        bool inverted = isSelected() && isKey();
        QColor ink = inverted ? QColor(Qt::white) : QColor(30, 30, 30);
        m_subject->setForegroundColor(ink);
        m_from->setForegroundColor(inverted ? ink : QColor(80, 80, 80));
        m_date->setForegroundColor(inverted ? ink : QColor(80, 80, 80));
        if (m_triangle)
            m_triangle->setIsSelected(inverted);
        if (m_pie)
            m_pie->setIsSelected(inverted);
        if (m_spinner)
            m_spinner->setColor(inverted ? QColor(Qt::white) : QColor(60, 60, 60));
        // A selected row's background is left alone here, so this call does not paint over what
        // the selection has set. Once deselected, the row gets its plain colour back: a pale tint
        // for replies, white for the top level.
        if (!isSelected())
            setBackgroundColor(indexPath().length() > 1 ? QColor(246, 248, 251) : QColor(Qt::white));
    }
    // Does nothing on a row without a triangle. The row does not follow the list's expansion by
    // itself, so the test calls this after expanding the thread.
    void setDisclosed(bool disclosed) {
        if (m_triangle)
            m_triangle->setIsDisclosed(disclosed);
    }
    ZCDisclosureButtonLayer* triangle() const { return m_triangle.get(); }

private:
    // Adds a one-line text to the column's cell, 15 points high from y 4 in the 22-point row, with
    // its end cut off when it is longer than 240 points.
    std::shared_ptr<TextLayer> text(const char* column, const QString& s, double x) {
        auto t = TextLayer::create();
        // With the anchor in the corner, position is the frame's origin. setIndexPath relies on
        // that when it sets the subject's x to 4 plus the indent.
        t->setAnchorPoint(QPointF(0, 0));
        t->setFrame(QRectF(x, 4, 240, 15));
        t->setFontSize(12);
        t->setString(s);
        t->setTruncationMode(TextLayer::Truncation::Tail);
        m_cells[column]->addSublayer(t);
        return t;
    }
    // Left edge at x in the column's cell, vertically centred.
    void centre(const char* column, const LayerPtr& layer, double x) {
        QRectF b = layer->bounds();
        QPointF a = layer->anchorPoint();
        // A position names the anchor point, so the anchor's share of the size is added to the
        // wanted corner. For a 16 x 16 layer anchored in its middle and x 5, that is 5 + 8 = 13
        // across and 3 + 8 = 11 up. The floor keeps the corner on a whole point: a height of 15
        // leaves 3.5, which becomes 3.
        layer->setPosition(
            QPointF(x + a.x() * b.width(), std::floor((kRowHeight - b.height()) / 2) + a.y() * b.height()));
        m_cells[column]->addSublayer(layer);
    }

    Look m_look;
    std::map<std::string, LayerPtr> m_cells;
    std::shared_ptr<TextLayer> m_subject, m_from, m_date;
    // This and the other control pointers stay null when the Look does not ask for the control.
    std::shared_ptr<ZCDisclosureButtonLayer> m_triangle;
    std::shared_ptr<ZCSpinnerLayer> m_spinner;
    std::shared_ptr<ZCProgressPieLayer> m_pie;
    std::shared_ptr<ZCNumberPillLayer> m_pill;
};

class PictureDelegate : public Delegate {
public:
    // Builds a new row on each call and keeps none. The item's name is the key into looks(), so
    // the looks must be filled before the list asks for rows.
    std::shared_ptr<ZCListRow> layerListViewLayerForItem(ZCLayerListView&, const ZCListItem& item,
                                                         const ZCIndexPath&) override {
        auto row = std::make_shared<PictureRow>(nameOf(item));
        // Without a header the cells stay stacked at the left edge, where the row's constructor
        // put them.
        if (header) {
            TransactionScope quiet(true);
            ZCColumnCellProvider::positionRow(*row, header->columns());
        }
        return row;
    }
    std::optional<double> layerListViewHeightOfRowForItem(ZCLayerListView&, const ZCListItem&) override {
        return kRowHeight;
    }
    // Borrowed from the fixture, which owns the header and must set this before the view starts
    // asking for rows.
    ZCListHeaderView* header = nullptr;
};

class FullListPicture : public ListFixture {
protected:
    // The base SetUp has to run first, since the lines below use its view. The header gets its
    // columns and their places before the delegate is attached, because each row copies its cell
    // geometry from header->columns() once, when it is made.
    void SetUp() override {
        ListFixture::SetUp();
        std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "full-list-picture";
        std::filesystem::create_directories(dir);
        settings = std::make_unique<platform::UserDefaults>((dir / "defaults.json").string());
        header = std::make_unique<ZCListHeaderView>(nullptr, settings.get());
        header->setFrame(QRect(0, 0, kWidth, kHeaderHeight));
        header->addColumn("", "status").setWidth(24);
        header->addColumn("Subject", "subject");
        header->addColumn("Posts", "posts").setWidth(56);
        header->addColumn("From", "from").setWidth(110);
        header->addColumn("Progress", "progress").setWidth(110);
        header->addColumn("Date", "date").setWidth(76);
        // The five widths set above add up to 376 of the 640 points. The subject column has no
        // width of its own and takes what is left.
        header->setFlexibleColumn("subject");
        header->positionColumns(false);
        // False means descending, which agrees with the order of the rows: 12/14 at the top down
        // to 12/10.
        header->setSortDescriptors({{"date", false}});
        pictureDelegate.header = header.get();
        view->setDelegate(&pictureDelegate);
        view->setAllowsMultipleSelection(true);
        view->setChildrenKeyPath("children");
        view->resize(kWidth, kListHeight);
    }
    void TearDown() override {
        // The view gives up the delegate before anything is torn down, since pictureDelegate
        // belongs to this class and is destroyed before the base fixture's members.
        view->setDelegate(nullptr);
        ListFixture::TearDown();
        header.reset();
        looks().clear();
    }
    void look(const std::string& name, Look l) { looks()[name] = std::move(l); }

    // Declared before the header, which holds a plain pointer to it, so that it is destroyed after
    // the header.
    std::unique_ptr<platform::UserDefaults> settings;
    std::unique_ptr<ZCListHeaderView> header;
    PictureDelegate pictureDelegate;
};

// Describes the rows, shows and expands them, selects a run, and then pastes the grabs of header
// and list into one image. The checks read pixels from that image and geometry from the live view,
// so a change to the contents shifts the expected numbers too.
TEST_F(FullListPicture, HeaderThreadSelectionRunAndRowControls) {
    look("Weekly photo thread", {"Ann Archer", "12/14/26", 4, true});
    look("Re: Weekly photo thread", {"Bob Baker", "12/14/26"});
    look("Re: Re: Weekly photo thread", {"Cy Cole", "12/14/26"});
    look("Harbour at dusk.jpg", {"Ann Archer", "12/14/26", 0, false, 0.45f, 0.45f});
    look("Old town.jpg", {"Dee Drake", "12/13/26", 0, false, -1, -1, true});
    // The bar stays at -1 because the scrubber takes its cell. The pie at 1 is a full one.
    look("Concert recording.mp3", {"Eve Ellis", "12/13/26", 0, false, -1, 1, false, 0.35});
    look("Lecture notes.pdf", {"Fay Ford", "12/12/26", 1050});
    look("Album covers", {"Gus Grant", "12/12/26", 27, true});
    look("Holiday.part01.rar", {"Hal Hart", "12/11/26", 0, false, 0.8f});
    look("Holiday.part02.rar", {"Hal Hart", "12/11/26", 0, false, 0.1f, 0.1f});
    look("Announcements", {"Ivy Irwin", "12/10/26", 12500000, true});

    // Both replies are children of the first item, so they sit at {0, 0} and {0, 1} with the same
    // indent, in spite of the doubled Re:.
    ZCListItems replies = names({"Re: Weekly photo thread", "Re: Re: Weekly photo thread"});
    // The order sets the index paths used below: Concert recording is {3}, Lecture notes {4} and
    // Album covers {5}. The children of Album covers and Announcements have no Look, and their
    // threads stay closed.
    ZCListItems top{Item::make("Weekly photo thread", replies),
                    Item::make("Harbour at dusk.jpg"),
                    Item::make("Old town.jpg"),
                    Item::make("Concert recording.mp3"),
                    Item::make("Lecture notes.pdf"),
                    Item::make("Album covers", names({"cover 1.jpg"})),
                    Item::make("Holiday.part01.rar"),
                    Item::make("Holiday.part02.rar"),
                    Item::make("Announcements", names({"Welcome"}))};
    view->setArrangedContents(top);
    ASSERT_TRUE(view->expandSublistAtIndexPath(P({0}), false));
    // The thread's triangle points down; the closed ones point right.
    std::dynamic_pointer_cast<PictureRow>(view->rowAtIndexPath(P({0})))->setDisclosed(true);
    // Rows 3 to 5 (top level) form one selected run, under one gradient.
    ZCIndexPathSet selection{P({3}), P({4}), P({5})};
    view->setSelectionIndexPaths(selection);
    // Works from the selection just set, so it has to follow that call.
    ZCListRowUpdating::updateSelectionGradients(*view, view->selectionIndexPaths());
    wait(0.7);

    LayerHostDriver headerDriver(*header);
    QImage headerImage = headerDriver.grab();
    QImage listImage = driver->grab();
    QImage image(kWidth, kHeaderHeight + listImage.height(), QImage::Format_RGB32);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is saved and read.
        QPainter p(&image);
        p.drawImage(QPoint(0, 0), headerImage);
        p.drawImage(QPoint(0, kHeaderHeight), listImage);
    }
    ASSERT_TRUE(image.save(QStringLiteral(NB_LISTVIEW_TEST_OUTPUT_DIR "/full-list.png"), "PNG"));

    // The run's gradient goes on from row to row, darker as it goes down,
    // across the one-point lines the rows leave at their tops.
    auto middleOf = [&](const ZCIndexPath& path) {
        // Row frames are in list coordinates, with the header's height on top in the picture. Row
        // {3} starts at 110, so its middle is 121 + 19 = 140; for row {5} it is 165 + 19 = 184.
        return kHeaderHeight + static_cast<int>(view->frameOfRowAtIndexPath(path).center().y());
    };
    const int x = 250; // in the subject column, right of the texts
    QColor first = image.pixelColor(x, middleOf(P({3}))), last = image.pixelColor(x, middleOf(P({5})));
    // Plain white would pass this line, but not together with the next one, which wants the last
    // row darker than the first.
    EXPECT_GT(first.blue(), 150);
    EXPECT_LT(last.blue(), first.blue());
    auto distance = [](const QColor& a, const QColor& c) {
        return std::abs(a.red() - c.red()) + std::abs(a.green() - c.green()) + std::abs(a.blue() - c.blue());
    };
    int lines = 0;
    // Between the two middles lie the tops of rows {4} and {5}, at picture y 151 and 173, hence
    // the two white lines expected after the loop.
    for (int y = middleOf(P({3})); y < middleOf(P({5})); ++y) {
        if (image.pixelColor(x, y) != QColor(Qt::white))
            continue;
        ++lines;
        // A gradient that began anew in each row would jump from dark to light across the line and
        // exceed 12. A line thicker than one pixel fails as well, since one neighbour would then
        // be white.
        EXPECT_LT(distance(image.pixelColor(x, y - 1), image.pixelColor(x, y + 1)), 12) << y;
    }
    EXPECT_EQ(lines, 2);
    auto gradient = [&](const ZCIndexPath& path) {
        auto row = view->rowAtIndexPath(path);
        return std::make_pair(row->gradientStart(), row->gradientEnd());
    };
    // Start and end are the run's bottom and top in the row's own coordinates, y up. The run is 3
    // x 22 = 66 high: the first row has two rows below it and spans -44 to 22, the last has none
    // below and spans 0 to 66.
    EXPECT_EQ(gradient(P({3})), std::make_pair(-2 * kRowHeight, kRowHeight));
    EXPECT_EQ(gradient(P({5})), std::make_pair(0.0, 3 * kRowHeight));
    // The replies hang under their thread; the header sits on top in its grey.
    EXPECT_EQ(view->frameOfRowAtIndexPath(P({0, 1})).top(), 2 * kRowHeight);
    EXPECT_NE(image.pixelColor(x, kHeaderHeight / 2), QColor(Qt::white));
    auto thread = std::dynamic_pointer_cast<PictureRow>(view->rowAtIndexPath(P({0})));
    // The row is looked up again, so one rebuilt since the expansion would show up here: a new
    // PictureRow does not set its triangle to disclosed.
    ASSERT_TRUE(thread && thread->triangle());
    EXPECT_TRUE(thread->triangle()->isDisclosed());
}

} // namespace
