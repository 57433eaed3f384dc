// SPDX-License-Identifier: MIT
// What a layer list drag carries, and how it is read back. Every value is
// written in a plain form: a name as text, a list as a list of texts (or
// numbers), as UTF-8 JSON wrapped in a one-element array; never an archive
// of objects. Reading accepts only that form (objects inside are refused),
// plain text under "text/plain" and URLs or file paths under
// "text/uri-list", so data from other programs can never become objects.
// Stateless; any thread.
#pragma once

#include <QString>
#include <QVariant>

#include <optional>

class QMimeData;

class ZCDragPasteboard {
public:
    // Writes each type's value; false when a value has no plain form (that
    // type is left out).
    static bool write(QMimeData& data, const QVariantMap& values);
    // The value under type: a QString, a QVariantList of QStrings and
    // numbers, or for "text/uri-list" a QStringList of paths and URLs;
    // nothing when the type is missing or its data is not in a plain form.
    static std::optional<QVariant> read(const QMimeData& data, const QString& type);
};
