// SPDX-License-Identifier: MIT
#include "FocusResponders.h"
#include "PropertyBinding.h"
#include "ResponderChain.h"
#include "SettingBinding.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// Tests the links between widgets, stored settings and the responder chain. A setting binding
// copies a default into a widget property and writes the user's changes back, and a property
// binding takes values from a subscription until its widget goes. The focus test maps widgets to
// responders and checks which one the chain reaches as focus moves. Tests that use settings share
// a fixture, which keeps them in a temporary directory of their own.
std::string temporarySettingsFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nb_bind_XXXXXX").string();
    // mkdtemp overwrites the X's in the string's own buffer, so afterwards pattern holds the name
    // of the new directory. On failure the path returned is empty.
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern + "/defaults.json";
}

class BindingTest : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(std::filesystem::path(m_path).parent_path()); }
    // Must stay above m_defaults: members are initialised in the order declared, and m_defaults is
    // built from this path.
    std::string m_path = temporarySettingsFile();
    platform::UserDefaults m_defaults{m_path};
};

TEST_F(BindingTest, ControlsShowTheirSettingAndStoreTheUsersChanges) {
    m_defaults.registerDefaults({{"Flag", platform::Value(true)},
                                 {"Name", platform::Value("news")},
                                 {"Limit", platform::Value(int64_t{8})}});
    QCheckBox box;
    QLineEdit field;
    QSpinBox spin;
    // A spin box clamps what is written to its range, so the range is set before the binding
    // writes 8.
    spin.setRange(0, 100);
    auto* boxBinding = new SettingBinding(&box, "checked", m_defaults, "Flag");
    new SettingBinding(&field, "text", m_defaults, "Name");
    new SettingBinding(&spin, "value", m_defaults, "Limit");
    ASSERT_TRUE(boxBinding->isValid());
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(field.text(), "news");
    EXPECT_EQ(spin.value(), 8);

    // The user changes the controls: the settings follow.
    box.click();
    field.setText("alt");
    spin.setValue(12);
    EXPECT_FALSE(m_defaults.boolForKey("Flag"));
    EXPECT_EQ(m_defaults.stringForKey("Name"), std::optional<std::string>("alt"));
    EXPECT_EQ(m_defaults.integerForKey("Limit"), 12);

    // The settings change elsewhere: the controls follow.
    m_defaults.setBool(true, "Flag");
    m_defaults.setString("comp", "Name");
    // Removing the key drops the stored 12, and the registered 8 shows through again.
    m_defaults.removeObjectForKey("Limit");
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(field.text(), "comp");
    EXPECT_EQ(spin.value(), 8); // back to the registered value
}

TEST_F(BindingTest, ASettingChangedOnAnotherThreadReachesTheWidgetOnItsOwn) {
    QCheckBox box;
    new SettingBinding(&box, "checked", m_defaults, "Flag");
    EXPECT_FALSE(box.isChecked());
    // join() waits until the setting is written, so the box still being clear below is due to the
    // queued update, not to a slow thread.
    std::thread([this] { m_defaults.setBool(true, "Flag"); }).join();
    EXPECT_FALSE(box.isChecked()); // queued, not written from the worker
    // Delivers the queued update on the thread that owns the widget.
    QCoreApplication::processEvents();
    EXPECT_TRUE(box.isChecked());
}

TEST_F(BindingTest, AnUnknownPropertyGivesAnInertBinding) {
    QCheckBox box;
    auto* binding = new SettingBinding(&box, "noSuchProperty", m_defaults, "Flag");
    EXPECT_FALSE(binding->isValid());
    m_defaults.setBool(true, "Flag");
    EXPECT_FALSE(box.isChecked());
}

TEST(PropertyBindingTest, PublishedValuesReachThePropertyUntilTheBindingGoes) {
    PropertyBinding::Setter publish;
    int released = 0;
    // Stands in for a publisher: it keeps the setter it is given, and the token it returns counts
    // its release and clears that setter.
    auto subscribe = [&](PropertyBinding::Setter setter) {
        publish = std::move(setter);
        return platform::ObserverToken([&] {
            ++released;
            publish = nullptr;
        });
    };
    {
        // The inner block ends the bar's life. Nothing deletes the binding directly, so the count
        // of 1 afterwards shows that it went with its widget and released the token.
        QProgressBar bar;
        bar.setRange(0, 100);
        auto* binding = new PropertyBinding(&bar, "value", subscribe);
        ASSERT_TRUE(binding->isValid());
        ASSERT_TRUE(publish);
        publish(platform::Value(int64_t{40}));
        EXPECT_EQ(bar.value(), 40);
        // A double is converted for the int property: 72.0 arrives as 72.
        publish(platform::Value(72.0));
        EXPECT_EQ(bar.value(), 72);
    }
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(publish);
}

// Implements a single action and counts how often it is performed, so a test can tell which
// responder was reached.
class NamedResponder : public Responder {
public:
    explicit NamedResponder(Action action) : m_action(action) {}
    bool implements(Action action) const override { return action == m_action; }
    void perform(Action, void*) override { ++performed; }
    int performed = 0;

private:
    Action m_action;
};

TEST(FocusRespondersTest, TheFirstResponderFollowsTheFocusWidget) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* list = new QLineEdit;
    auto* search = new QLineEdit;
    auto* inner = new QWidget;
    auto* innerField = new QLineEdit(inner);
    layout->addWidget(list);
    layout->addWidget(search);
    layout->addWidget(inner);
    window.show();
    // The application's focus widget follows setFocus only while the window is active.
    QApplication::setActiveWindow(&window);

    const Action action = Action::named("selectAll:");
    NamedResponder windowResponder(action), listResponder(action), innerResponder(action);
    auto* focus = new FocusResponders(&window, &windowResponder);
    focus->setResponder(list, &listResponder);
    focus->setResponder(inner, &innerResponder);
    ResponderChain chain;
    focus->install(chain);

    list->setFocus();
    EXPECT_EQ(chain.firstResponder(), &listResponder);
    EXPECT_TRUE(chain.sendAction(action, nullptr, nullptr));
    EXPECT_EQ(listResponder.performed, 1);

    // An unregistered text field edits itself first, then hands on.
    auto after = [&] { return chain.firstResponder()->nextResponder(); };
    search->setFocus(); // no responder of its own: the window's
    EXPECT_EQ(after(), &windowResponder);

    innerField->setFocus(); // the nearest registered ancestor
    EXPECT_EQ(after(), &innerResponder);

    // Focus leaves innerField first, so deleting its parent does not also move the focus.
    search->setFocus();
    delete inner; // its registration goes with it
    // The widget is gone and its old address serves just as a lookup key. Null means that no entry
    // was left behind for it.
    EXPECT_EQ(focus->responderFor(inner), nullptr);
    EXPECT_EQ(after(), &windowResponder);
}

} // namespace
