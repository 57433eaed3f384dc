// SPDX-License-Identifier: MIT
// Every interface header stands alone; the pane base keeps the search text.
#include "NBApplicationServices.h"
#include "NBContentsController.h"
#include "NBItemListServices.h"
#include "NBMessageServices.h"
#include "NBPreferencesServices.h"
#include "NBSourceListNodeServices.h"
#include "NBSourceListServices.h"
#include "NBTransfersServices.h"

#include <gtest/gtest.h>

namespace {

// Pins the difference between storing a search text and running a search. A minimal concrete pane
// counts the calls to its override, and the test reads the count after each setter.
class SearchingPane : public NBContentsController {
public:
    void setSearch(const std::string& search) override {
        // The base keeps the text that activeSearch() answers.
        NBContentsController::setSearch(search);
        ++searches;
    }
    QWidget* view() override { return nullptr; }
    void focusList() override {}
    QWidget* footerView() override { return nullptr; }
    int searches = 0;
};

TEST(NBContentsControllerTest, ActiveSearchIsNoneUntilGivenAndOnlySetSearchSearches) {
    SearchingPane pane;
    EXPECT_FALSE(pane.activeSearch().has_value());
    pane.setActiveSearch("kept");
    EXPECT_EQ(pane.activeSearch(), "kept");
    EXPECT_EQ(pane.searches, 0);
    NBContentsController& base = pane;
    // Called through a base reference, so the count also shows virtual dispatch. An empty text is
    // still a value, unlike no search.
    base.setSearch("");
    EXPECT_EQ(pane.activeSearch(), "");
    EXPECT_EQ(pane.searches, 1);
    EXPECT_EQ(pane.responder(), nullptr);
}

} // namespace
