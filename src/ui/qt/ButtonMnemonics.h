// SPDX-License-Identifier: MIT
// Keyboard mnemonics (Alt+letter) for the buttons of alerts, sheets and
// dialogs, as desktop users expect. Each button gets the first letter of its
// title no other button of the window uses, word starts first; a title keeps
// its words, only the marker '&' is added and a literal '&' is doubled.
// Main thread only; owns nothing.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace uiqt {

// The titles (their literal words) as button texts with unique mnemonics, in
// order: an earlier title has the first pick. A title with no letter left
// free gets none.
QStringList withMnemonics(const QStringList& titles);
// The words a button text shows: markers dropped, '&&' read as '&'.
QString withoutMnemonic(const QString& text);
// The mnemonic letter of a button text, lowercased; null for none.
QChar mnemonicOf(const QString& text);
// Gives every push button inside window that has no mnemonic one unused in
// that window, now and again each time window shows (buttons retitled or
// added meanwhile). Texts are read as Qt shows them ('&&' is a literal '&').
void manageMnemonics(QWidget* window);

} // namespace uiqt
