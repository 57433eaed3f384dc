// SPDX-License-Identifier: MIT
// Built without RTTI, as the web engine's classes are: the vtable of this
// object holds no type information, so a dynamic_cast of it crashes.
#include "ObjectWithoutTypeInfo.h"

#include <QObject>

namespace {

class WithoutTypeInfo : public QObject {
public:
    ~WithoutTypeInfo() override;
};

WithoutTypeInfo::~WithoutTypeInfo() = default;

} // namespace

QObject* makeObjectWithoutTypeInfo() {
    return new WithoutTypeInfo;
}

void destroyObjectWithoutTypeInfo(QObject* object) {
    delete static_cast<WithoutTypeInfo*>(object);
}
