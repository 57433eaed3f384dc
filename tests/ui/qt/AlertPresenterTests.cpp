// SPDX-License-Identifier: MIT
#include "ButtonMnemonics.h"
#include "QtAlertPresenter.h"
#include "ScriptedAlertPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Checks two alert presenters against one request with three buttons: a Qt one that shows real
// message boxes and a scripted one that answers without a window. Both report 1 for the default
// button, 0 for the alternate and -1 for the other. A modal run returns that number, while a sheet
// hands it to a callback later. The Qt tests find the box among a window's children or the
// top-level widgets, click a button by its title and compare the number that comes back.
AlertRequest threeButtons() {
    AlertRequest r;
    r.messageText = QStringLiteral("Quit while transfers are running?");
    r.informativeText = QStringLiteral("<b>200 response</b> %@ %s");
    r.defaultButton = QStringLiteral("Quit");
    r.alternateButton = QStringLiteral("Cancel");
    r.otherButton = QStringLiteral("Pause and Quit");
    return r;
}

// The button's text may carry an '&' marker, so the marker is stripped before comparing: "&Quit"
// is found as "Quit". Gives null when no title matches.
QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons()) {
        if (uiqt::withoutMnemonic(b->text()) == text)
            return b;
    }
    return nullptr;
}

TEST(QtAlertPresenter, SheetsAnswerOneZeroMinusOne) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    QtAlertPresenter presenter;
    const struct {
        const char* button;
        int answer;
    } cases[] = {{"Quit", 1}, {"Cancel", 0}, {"Pause and Quit", -1}};
    for (const auto& c : cases) {
        // 99 is none of the three answers, so it shows that the callback has not run.
        int answer = 99;
        presenter.beginSheet(&window, threeButtons(), [&](int a) { answer = a; });
        QMessageBox* box = window.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(answer, 99); // not before the user answers
        QAbstractButton* b = buttonNamed(box, QString::fromUtf8(c.button));
        ASSERT_NE(b, nullptr);
        b->click();
        QApplication::processEvents();
        EXPECT_EQ(answer, c.answer) << c.button;
        // processEvents leaves deferred deletes alone. Without this flush a finished box could
        // still be a child of the window, and the next findChild could return it.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(QtAlertPresenter, OutsideTextStaysPlain) {
    QMessageBox* box = QtAlertPresenter::makeBox(nullptr, threeButtons());
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->textFormat(), Qt::PlainText);
    EXPECT_EQ(info->text(), QStringLiteral("<b>200 response</b> %@ %s"));
    // Escape means the alternate button.
    EXPECT_EQ(QtAlertPresenter::answerOf(box), 0);
    // The box was made without a parent, so the test has to delete it.
    delete box;
}

TEST(QtAlertPresenter, ModalAlertReturnsTheButton) {
    QtAlertPresenter presenter;
    // Queued before runModal, which blocks: the timer fires inside the alert's own event loop and
    // clicks there.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                if (box->isVisible())
                    buttonNamed(box, QStringLiteral("Pause and Quit"))->click();
            }
        }
    });
    EXPECT_EQ(presenter.runModal(threeButtons()), -1);
}

TEST(ScriptedAlertPresenter, AnswersFromTheScript) {
    ScriptedAlertPresenter presenter;
    presenter.scriptAnswers({0, -1});
    EXPECT_EQ(presenter.runModal(threeButtons()), 0);
    EXPECT_EQ(presenter.runModal(threeButtons()), -1);
    EXPECT_EQ(presenter.runModal(threeButtons()), 1); // the default answer
    int first = 99, second = 99;
    presenter.beginSheet(nullptr, threeButtons(), [&](int a) { first = a; });
    presenter.beginSheet(nullptr, threeButtons(), [&](int a) { second = a; });
    EXPECT_EQ(presenter.openSheetCount(), 2u);
    // The argument is the answer, not an index: the oldest open sheet gets it. So 0 goes to the
    // first and 1 to the second, and a third call finds no sheet open.
    EXPECT_TRUE(presenter.answerSheet(0));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 99);
    EXPECT_TRUE(presenter.answerSheet(1));
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(presenter.answerSheet(1));
    // Three modal runs and two sheets are recorded in order, so index 3 is the first sheet.
    ASSERT_EQ(presenter.shown().size(), 5u);
    EXPECT_TRUE(presenter.shown()[3].sheet);
    EXPECT_EQ(presenter.shown()[0].request.messageText, QStringLiteral("Quit while transfers are running?"));
}

} // namespace
