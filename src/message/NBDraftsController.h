// SPDX-License-Identifier: MIT
// The drafts pane of the main window: the application's stored drafts, one
// three-line row each, in the order they were first saved. A double click
// opens the draft in its compose window (the open one when there is one);
// the Delete key removes the selected drafts at once, without asking. The
// pane follows the application's drafts list and reloads every row when it
// changes, so a draft saved again shows its new texts.
//
// Main thread only. The main window owns the pane; the pane owns its list.
#pragma once

#include "NBContentsController.h"
#include "NBMessageComposerController.h"
#include "ObserverToken.h"
#include "ZCLayerListViewDelegate.h"

#include <QObject>
#include <QPointer>

#include <memory>

class NBApplicationServices;
class NBDraftsListRow;
class NBPostMessage;
class ZCLayerListView;

class NBDraftsController : public QObject, public NBContentsController, public ZCLayerListViewDelegate {
public:
    explicit NBDraftsController(const NBMessageComposerController::Context& composers);
    ~NBDraftsController() override;

    QWidget* view() override;
    QWidget* footerView() override { return nullptr; }
    void focusList() override;

    ZCLayerListView& listView() const { return *m_listView; }
    void reload();
    void deleteSelection();
    NBMessageComposerController* draftMessageDoubleClicked(NBDraftsListRow& row);
    void windowKeyStateChanged();

    std::shared_ptr<ZCListRow> layerListViewLayerForItem(ZCLayerListView& view, const ZCListItem& item,
                                                         const ZCIndexPath& path) override;
    std::optional<double> layerListViewHeightOfRowForItem(ZCLayerListView& view,
                                                          const ZCListItem& item) override;
    std::optional<ZCIndexPathSet> layerListViewValidateSelection(ZCLayerListView& view,
                                                                 const ZCIndexPathSet& proposed) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NBMessageComposerController::Context m_composers;
    QPointer<ZCLayerListView> m_listView;
    QPointer<QWidget> m_observedWindow;
    platform::ObserverToken m_draftsToken;
};
