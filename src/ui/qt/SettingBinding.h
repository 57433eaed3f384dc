// SPDX-License-Identifier: MIT
// Binds a widget property to a setting, both ways: the property shows the
// setting's effective value at once and whenever the setting changes, and a
// user's change of the property (its notify signal: a checkbox's toggled, a
// field's textChanged, a spin box's valueChanged) is stored in the settings.
// The binding is a child of the widget and goes with it.
//
// Threads: main thread. A setting changed on another thread reaches the
// widget through a queued call. Fails (logged, binding inert) when the
// widget has no such property; a property without a notify signal is bound
// one way (setting to widget).
#pragma once

#include "ObserverToken.h"

#include <QMetaProperty>
#include <QObject>
#include <string>

namespace platform {
class UserDefaults;
}

class SettingBinding : public QObject {
    Q_OBJECT
public:
    SettingBinding(QObject* widget, const char* property, platform::UserDefaults& defaults, std::string key);
    ~SettingBinding() override;

    bool isValid() const { return m_property.isValid(); }
    const std::string& key() const { return m_key; }

private slots:
    void propertyChanged();

private:
    void showSetting();

    QObject* m_widget;
    QMetaProperty m_property;
    platform::UserDefaults& m_defaults;
    std::string m_key;
    bool m_updating = false;
    platform::ObserverToken m_observation;
};
