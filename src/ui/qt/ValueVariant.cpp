// SPDX-License-Identifier: MIT
#include "ValueVariant.h"

#include <QByteArray>
#include <QString>

namespace uiqt {

// Maps settings values to Qt variants and back by switching on the type held. The one-argument
// toVariant() keeps the value's own type; the other reads it as the type asked for and falls back
// on the first for types it doesn't list. Types without a counterpart give an invalid variant or a
// null Value.
QVariant toVariant(const platform::Value& value) {
    switch (value.type()) {
    case platform::Value::Type::Bool:
        return QVariant(*value.boolValue());
    case platform::Value::Type::Int:
        // int64_t is long on some platforms, for which QVariant has no exact constructor.
        return QVariant(static_cast<qlonglong>(*value.intValue()));
    case platform::Value::Type::Double:
        return QVariant(*value.doubleValue());
    case platform::Value::Type::String:
        return QVariant(QString::fromStdString(*value.string()));
    case platform::Value::Type::Data: {
        const platform::Data* data = value.data();
        return QVariant(
            QByteArray(reinterpret_cast<const char*>(data->data()), static_cast<qsizetype>(data->size())));
    }
    default:
        return {};
    }
}

QVariant toVariant(const platform::Value& value, QMetaType type) {
    switch (type.id()) {
    case QMetaType::Bool:
        return QVariant(value.toBool());
    case QMetaType::Int:
        return QVariant(static_cast<int>(value.toInt64()));
    case QMetaType::LongLong:
        return QVariant(static_cast<qlonglong>(value.toInt64()));
    case QMetaType::Double:
        return QVariant(value.toDouble());
    case QMetaType::QString:
        // A value that is no string gives an empty but valid variant, so a bound field is cleared,
        // not left alone.
        return QVariant(value.string() ? QString::fromStdString(*value.string()) : QString());
    default: {
        QVariant variant = toVariant(value);
        // convert() clears a variant it can't convert, so canConvert() is asked first; otherwise
        // the value keeps its own type.
        if (variant.isValid() && variant.canConvert(type))
            variant.convert(type);
        return variant;
    }
    }
}

platform::Value toValue(const QVariant& variant) {
    switch (variant.typeId()) {
    case QMetaType::Bool:
        return platform::Value(variant.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return platform::Value(static_cast<int64_t>(variant.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return platform::Value(variant.toDouble());
    case QMetaType::QString:
        return platform::Value(variant.toString().toStdString());
    case QMetaType::QByteArray: {
        const QByteArray bytes = variant.toByteArray();
        // Built from the byte range, so zero bytes inside are kept.
        return platform::Value(platform::Data(bytes.begin(), bytes.end()));
    }
    default:
        return {};
    }
}

} // namespace uiqt
