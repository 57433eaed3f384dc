// SPDX-License-Identifier: MIT
// Binds a widget property one way to a value published elsewhere: a value of
// the engine's door (an operation's progress, a server's online state) or of
// any observable. The binding subscribes through the function it is given,
// which registers a callback and answers the registration's token; each
// value the callback receives is written to the property, converted to the
// property's type. Dropping the binding (it is a child of the widget) drops
// the subscription.
//
// Threads: main thread; values delivered on another thread reach the widget
// through a queued call. Fails (logged, binding inert) when the widget has
// no such property.
#pragma once

#include "ObserverToken.h"
#include "Value.h"

#include <QMetaProperty>
#include <QObject>
#include <functional>

class PropertyBinding : public QObject {
public:
    using Setter = std::function<void(const platform::Value& value)>;
    using Subscribe = std::function<platform::ObserverToken(Setter setter)>;

    PropertyBinding(QObject* widget, const char* property, const Subscribe& subscribe);
    ~PropertyBinding() override;

    bool isValid() const { return m_property.isValid(); }
    // Writes the value now (main thread).
    void show(const platform::Value& value);

private:
    QObject* m_widget;
    QMetaProperty m_property;
    platform::ObserverToken m_subscription;
};
