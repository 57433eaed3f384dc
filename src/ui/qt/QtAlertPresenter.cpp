// SPDX-License-Identifier: MIT
#include "QtAlertPresenter.h"

#include "ButtonMnemonics.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {
// Turns an alert request into a QMessageBox and the clicked button back into an AlertPresenter
// return code. makeBox() stores each button's code as a property on the button and answerOf()
// reads it there, so the answer does not depend on button order or on the number that finished()
// or exec() gives. beginSheet() returns at once and answers through the completion, while
// runModal() blocks until the box closes.
const char* const kAnswer = "nbAnswer";
}

QMessageBox* QtAlertPresenter::makeBox(QWidget* parent, const AlertRequest& request) {
    auto* box = new QMessageBox(parent);
    switch (request.style) {
    case AlertRequest::Style::Warning:
        box->setIcon(QMessageBox::Warning);
        break;
    case AlertRequest::Style::Informational:
        box->setIcon(QMessageBox::Information);
        break;
    case AlertRequest::Style::Critical:
        box->setIcon(QMessageBox::Critical);
        break;
    }
    box->setTextFormat(Qt::PlainText);
    box->setText(request.messageText);
    box->setInformativeText(request.informativeText);
    // The informative label guesses its format; outside text must stay plain.
    if (auto* info = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        info->setTextFormat(Qt::PlainText);
    // Alt and a letter answer as the button would; a literal '&' stays one.
    QStringList titles{request.defaultButton.isEmpty() ? QStringLiteral("OK") : request.defaultButton};
    if (!request.alternateButton.isEmpty())
        titles.push_back(request.alternateButton);
    if (!request.otherButton.isEmpty())
        titles.push_back(request.otherButton);
    const QStringList texts = uiqt::withMnemonics(titles);
    // Walks texts in the order the titles were pushed, so the conditions below must match those
    // above: with no alternate but an other button, texts has two entries and the other button
    // takes texts[1].
    qsizetype next = 0;
    QPushButton* def = box->addButton(texts[next++], QMessageBox::AcceptRole);
    def->setProperty(kAnswer, AlertPresenter::DefaultReturn);
    box->setDefaultButton(def);
    QPushButton* escape = def;
    if (!request.alternateButton.isEmpty()) {
        QPushButton* alt = box->addButton(texts[next++], QMessageBox::RejectRole);
        alt->setProperty(kAnswer, AlertPresenter::AlternateReturn);
        escape = alt;
    }
    if (!request.otherButton.isEmpty()) {
        QPushButton* other = box->addButton(texts[next++], QMessageBox::DestructiveRole);
        other->setProperty(kAnswer, AlertPresenter::OtherReturn);
    }
    box->setEscapeButton(escape);
    return box;
}

int QtAlertPresenter::answerOf(QMessageBox* box) {
    QAbstractButton* clicked = box->clickedButton();
    // When the box ended with no click recorded, the escape button's code counts: the alternate's
    // if there is one, else the default's.
    if (!clicked)
        clicked = box->escapeButton();
    return clicked ? clicked->property(kAnswer).toInt() : AlertPresenter::AlternateReturn;
}

void QtAlertPresenter::beginSheet(QWidget* window, const AlertRequest& request,
                                  std::function<void(int)> completion) {
    QMessageBox* box = makeBox(window, request);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // The box frees itself after closing, so the answer is read inside finished(), while its
    // buttons still exist.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, completion = std::move(completion)](int) {
        if (completion)
            completion(answerOf(box));
    });
    box->open();
}

int QtAlertPresenter::runModal(const AlertRequest& request) {
    QMessageBox* box = makeBox(nullptr, request);
    box->exec();
    // Read before the delete, since the answer lives on the box's buttons.
    int answer = answerOf(box);
    delete box;
    return answer;
}
