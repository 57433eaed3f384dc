// SPDX-License-Identifier: MIT
#include "ApplicationPanes.h"

#include "NBApplicationServices.h"
#include "NBItemListController.h"
#include "NBMessageViewController.h"
#include "NBSourceListController.h"
#include "WebEngineView.h"
#include "ZCLayerListView.h"

NimbrelPanes ApplicationPanes::make(NBEngine& engine, AlertPresenter& alerts, Options options) {
    NimbrelPanes panes;
    panes.makeSourceList = [&engine, &alerts](NBApplicationServices& app, NBTransfersServices* transfers) {
        return std::make_unique<NBSourceListController>(engine, app, alerts, transfers);
    };
    // The message pane is made at launch, before the item list: the item
    // list hands it each selected article itself, so it needs no list.
    panes.makeMessageServices = [&engine](NBApplicationServices&) {
        return std::make_unique<NBMessageViewController>(engine, nullptr);
    };
    panes.makeItemList = [&engine](NBApplicationServices& app, NBSourceListServices* sourceList,
                                   NBTransfersServices* transfers) {
        return NimbrelPanes::ItemListPane::of(std::make_unique<NBItemListController>(
            engine, NBItemListController::Services{&app, sourceList, app.messageServices(), transfers}));
    };
    panes.makeWebView = options.makeWebView
                            ? std::move(options.makeWebView)
                            : WebViewFactory([] { return std::make_unique<WebEngineView>(); });
    return panes;
}
