// SPDX-License-Identifier: MIT
// A QObject of a class compiled without RTTI (see the .cpp), made and
// destroyed on that side.
#pragma once

class QObject;

QObject* makeObjectWithoutTypeInfo();
void destroyObjectWithoutTypeInfo(QObject* object);
