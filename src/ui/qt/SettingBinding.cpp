// SPDX-License-Identifier: MIT
#include "SettingBinding.h"

#include "Log.h"
#include "UserDefaults.h"
#include "ValueVariant.h"

#include <QMetaMethod>

// Keeps a widget property and a setting equal in both directions. The constructor looks the
// property up by name, shows the setting, then listens to the property's notify signal and to the
// setting. showSetting() and propertyChanged() share m_updating, which stops a change made by one
// of them from coming back through the other.
SettingBinding::SettingBinding(QObject* widget, const char* property, platform::UserDefaults& defaults,
                               std::string key)
    : QObject(widget), m_widget(widget), m_defaults(defaults), m_key(std::move(key)) {
    const QMetaObject* meta = widget->metaObject();
    const int index = meta->indexOfProperty(property);
    if (index < 0) {
        platform::logf("SettingBinding: %s has no property %s", meta->className(), property);
        return;
    }
    m_property = meta->property(index);
    showSetting();
    if (m_property.hasNotifySignal()) {
        // The notify signal is known only at run time, so the slot is looked up as a QMetaMethod
        // too.
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("propertyChanged()"));
        connect(widget, m_property.notifySignal(), this, slot);
    }
    // The settings may change on any thread, the widget only on its own.
    // Dropping the observation waits for a running callback, so `this` outlives
    // every callback; a queued call dies with its context object.
    m_observation = m_defaults.observeKey(
        m_key, [this](const std::string&, const platform::Value&, const platform::Value&) {
            QMetaObject::invokeMethod(
                this, [this] { showSetting(); }, Qt::AutoConnection);
        });
}

// m_observation is declared last, so it is destroyed first, while the members its callback uses
// still exist.
SettingBinding::~SettingBinding() = default;

void SettingBinding::showSetting() {
    if (m_updating || !m_property.isValid())
        return;
    m_updating = true;
    const QVariant value = uiqt::toVariant(m_defaults.objectForKey(m_key), m_property.metaType());
    // Writing only a differing value spares the widget needless change signals; an invalid variant
    // leaves it as it is.
    if (value.isValid() && m_property.read(m_widget) != value)
        m_property.write(m_widget, value);
    m_updating = false;
}

void SettingBinding::propertyChanged() {
    if (m_updating)
        return;
    m_updating = true;
    const platform::Value value = uiqt::toValue(m_property.read(m_widget));
    if (!(m_defaults.objectForKey(m_key) == value))
        m_defaults.setObject(value, m_key);
    m_updating = false;
}
