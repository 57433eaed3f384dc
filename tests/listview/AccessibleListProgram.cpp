// SPDX-License-Identifier: MIT
// A small program showing one layer list, for the check through a real
// assistive client (AT-SPI): four rows, each with a name, a "Mark" button
// that renames its row to "<name> marked", selects it and fills its
// progress bar; the third row is selected at start. It runs until killed.
#include "Log.h"
#include "QtRunLoopDriver.h"
#include "RunLoop.h"
#include "ZCAccessibleTextLayer.h"
#include "ZCButtonLayer.h"
#include "ZCLayerListView.h"
#include "ZCLayerListViewDelegate.h"
#include "ZCListRow.h"
#include "ZCProgressBarLayer.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// A list entry that is its text: two entries with the same text count as the same object to the
// list.
class Name : public ZCListObject {
public:
    explicit Name(std::string text) : m_text(std::move(text)) {}
    const std::string& text() const { return m_text; }
    bool isEqual(const ZCListObject& other) const override {
        // An object of another class gives null here and so compares unequal.
        auto* o = dynamic_cast<const Name*>(&other);
        return o && o->m_text == m_text;
    }
    // Built from the same text that isEqual compares, so equal entries have equal hashes.
    size_t hash() const override { return std::hash<std::string>()(m_text); }

private:
    std::string m_text;
};

// The row is also the target of its own button, so perform() knows which row was pressed without
// looking at the sender.
class Row : public ZCListRow, public Responder {
public:
    Row() {
        setBounds(QRectF(0, 0, 360, 22));
        m_name = ZCAccessibleTextLayer::create();
        m_name->setAnchorPoint(QPointF(0, 0));
        m_name->setFrame(QRectF(6, 3, 200, 16));
        m_name->setFontSize(12);
        addSublayer(m_name);
        m_button = ZCButtonLayer::create();
        m_button->setAnchorPoint(QPointF(0, 0));
        m_button->setFrame(QRectF(214, 3, 16, 16));
        m_button->setTarget(this);
        m_button->setAction(Action::named("markRow:"));
        m_button->setAccessibilityDescription(QStringLiteral("Mark"));
        addSublayer(m_button);
        m_progress = ZCProgressBarLayer::create();
        m_progress->setAnchorPoint(QPointF(0, 0));
        m_progress->setFrame(QRectF(240, 7, 110, 8));
        addSublayer(m_progress);
    }
    void setItem(ZCListItem item) override {
        ZCListRow::setItem(item);
        // With no item, or one of another class, the name keeps the text it had.
        if (auto* name = dynamic_cast<Name*>(item.get()))
            m_name->setString(QString::fromStdString(name->text()));
    }
    void setIndexPath(const ZCIndexPath& path) override {
        ZCListRow::setIndexPath(path);
        // The four rows start at 0.2, 0.4, 0.6 and 0.8. None is full, so a bar at 100 percent can
        // only come from a press. An empty path counts as index 0.
        m_progress->setProgress(static_cast<float>(path.lastIndex().value_or(0) + 1) * 0.2f);
    }
    bool implements(Action action) const override { return action == Action::named("markRow:"); }
    // Changes the name layer, not the entry behind it, so a second press would append " marked"
    // again. The text is changed before it is printed: the third row prints "pressed
    // rec.arts.books marked".
    void perform(Action, void*) override {
        m_name->setString(m_name->string() + QStringLiteral(" marked"));
        m_progress->setProgress(1);
        if (ZCLayerListView* list = s_list)
            list->setSelectionIndexPaths(ZCIndexPathSet{indexPath()});
        std::printf("pressed %s\n", qPrintable(m_name->string()));
        // Output to a pipe is held in a buffer, and this program does not end by itself, so a
        // reader would wait for the line without the flush.
        std::fflush(stdout);
    }

    // The list whose selection a press sets. It is null until main() sets it, and a press then
    // leaves the selection alone.
    static inline ZCLayerListView* s_list = nullptr;

private:
    std::shared_ptr<ZCAccessibleTextLayer> m_name;
    std::shared_ptr<ZCButtonLayer> m_button;
    std::shared_ptr<ZCProgressBarLayer> m_progress;
};

class Delegate : public ZCLayerListViewDelegate {
public:
    std::shared_ptr<ZCListRow> layerListViewLayerForItem(ZCLayerListView&, const ZCListItem&,
                                                         const ZCIndexPath&) override {
        return std::make_shared<Row>();
    }
};

} // namespace

int main(int argc, char** argv) {
    platform::markMainThread();
    QApplication app(argc, argv);
    // The name under which a client finds the program among the running applications.
    QApplication::setApplicationName(QStringLiteral("nb-accessible-list"));
    QtRunLoopDriver driver(platform::RunLoop::main());
    // Declared before the list, so it is destroyed after it and the list's delegate pointer stays
    // valid.
    Delegate delegate;
    ZCLayerListView list;
    Row::s_list = &list;
    list.setWindowTitle(QStringLiteral("Accessible list"));
    list.setDelegate(&delegate);
    list.setArrangedContents({std::make_shared<Name>("alt.binaries.pictures"),
                              std::make_shared<Name>("comp.lang.c"), std::make_shared<Name>("rec.arts.books"),
                              std::make_shared<Name>("sci.math")});
    list.resize(380, 200);
    list.show();
    // Index 2 is the third row, rec.arts.books.
    list.setSelectionIndexPaths(ZCIndexPathSet{ZCIndexPath{2}});
    // Printed after contents, window and selection are set, so whoever waits for this line finds
    // them in place.
    std::printf("ready\n");
    std::fflush(stdout);
    return QApplication::exec();
}
