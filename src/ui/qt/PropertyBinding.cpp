// SPDX-License-Identifier: MIT
#include "PropertyBinding.h"

#include "Log.h"
#include "ValueVariant.h"

PropertyBinding::PropertyBinding(QObject* widget, const char* property, const Subscribe& subscribe)
    : QObject(widget), m_widget(widget) {
    const QMetaObject* meta = widget->metaObject();
    const int index = meta->indexOfProperty(property);
    if (index < 0) {
        platform::logf("PropertyBinding: %s has no property %s", meta->className(), property);
        return;
    }
    m_property = meta->property(index);
    // Dropping the subscription waits for a running callback, so `this` outlives
    // every callback; a queued call dies with its context object.
    m_subscription = subscribe([this](const platform::Value& value) {
        QMetaObject::invokeMethod(
            this, [this, value] { show(value); }, Qt::AutoConnection);
    });
}

PropertyBinding::~PropertyBinding() = default;

void PropertyBinding::show(const platform::Value& value) {
    if (!m_property.isValid())
        return;
    const QVariant variant = uiqt::toVariant(value, m_property.metaType());
    if (variant.isValid() && m_property.read(m_widget) != variant)
        m_property.write(m_widget, variant);
}
