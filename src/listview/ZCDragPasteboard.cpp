// SPDX-License-Identifier: MIT
#include "ZCDragPasteboard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>
#include <QUrl>

namespace {

// Turns drag values into JSON and back through two mirrored helpers. write() passes each value
// through plain() and stores the result in a one-element array; read() unwraps that array and
// passes its element to fromPlain(). A helper that meets a form it doesn't take answers nullopt,
// which makes write() skip that type and read() return nothing. Reading URLs and plain text goes
// through QMimeData's own accessors instead of JSON.
std::optional<QJsonValue> plain(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return QJsonValue(value.toString());
    case QMetaType::QStringList:
        return QJsonValue(QJsonArray::fromStringList(value.toStringList()));
    case QMetaType::QVariantList: {
        QJsonArray array;
        // A single element without a plain form refuses the whole list, so no shortened list is
        // written.
        for (const QVariant& element : value.toList()) {
            if (element.typeId() == QMetaType::QString)
                array.append(element.toString());
            else if (element.canConvert<double>() && element.typeId() != QMetaType::QVariantMap &&
                     element.typeId() != QMetaType::QVariantList)
                array.append(element.toDouble());
            else
                return std::nullopt;
        }
        return QJsonValue(array);
    }
    default:
        // Numbers travel as doubles, which hold integers exactly up to 2^53; an int 3 is read back
        // as the double 3.
        if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong ||
            value.typeId() == QMetaType::Double)
            return QJsonValue(value.toDouble());
        return std::nullopt;
    }
}

std::optional<QVariant> fromPlain(const QJsonValue& value) {
    if (value.isString())
        return QVariant(value.toString());
    if (value.isDouble())
        return QVariant(value.toDouble());
    if (!value.isArray())
        return std::nullopt;
    // Lists come back as a QVariantList, even when a QStringList was written.
    QVariantList list;
    for (const QJsonValue& element : value.toArray()) {
        if (element.isString())
            list.append(element.toString());
        else if (element.isDouble())
            list.append(element.toDouble());
        else
            return std::nullopt;
    }
    return QVariant(list);
}

} // namespace

bool ZCDragPasteboard::write(QMimeData& data, const QVariantMap& values) {
    bool all = true;
    for (auto it = values.begin(); it != values.end(); ++it) {
        std::optional<QJsonValue> value = plain(it.value());
        if (!value) {
            // The remaining types are still written; the result only tells that something was left
            // out.
            all = false;
            continue;
        }
        // The array is needed because a QJsonDocument holds an array or an object at its top, not
        // a bare string: Jazz is stored as ["Jazz"].
        data.setData(it.key(), QJsonDocument(QJsonArray{*value}).toJson(QJsonDocument::Compact));
    }
    return all;
}

std::optional<QVariant> ZCDragPasteboard::read(const QMimeData& data, const QString& type) {
    if (type == QLatin1String("text/uri-list")) {
        if (!data.hasUrls())
            return std::nullopt;
        QStringList entries;
        // Local files become plain paths and other URLs stay whole, so one list can mix both.
        for (const QUrl& url : data.urls())
            entries << (url.isLocalFile() ? url.toLocalFile() : url.toString());
        return QVariant(entries);
    }
    if (type == QLatin1String("text/plain"))
        return data.hasText() ? std::optional<QVariant>(QVariant(data.text())) : std::nullopt;
    if (!data.hasFormat(type))
        return std::nullopt;
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(data.data(type), &error);
    // Exactly one element is required: [] and ["a","b"] are refused here, while [{}] passes and is
    // refused by fromPlain().
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return fromPlain(document.array().at(0));
}
