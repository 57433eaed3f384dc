// SPDX-License-Identifier: MIT
#include "Log.h"
#include "NBStatusTextWithSpinner.h"
#include "NBValidatingSecureTextField.h"
#include "NBValidatingTextField.h"
#include "RunLoopFixture.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>

#include <string>
#include <vector>

namespace {

using ValidatingFields = RunLoopFixture;

// The test drives the spinner through advance(), one tick for each twelfth of a second, and
// follows how validity icons and spinner frames replace one another in the single icon slot.
TEST_F(ValidatingFields, StatusIconsAndSpinner) {
    NBValidatingTextField field;
    field.resize(200, 22);
    EXPECT_TRUE(field.cell().icon().isNull());
    field.setIsValid(true);
    EXPECT_EQ(field.cell().icon(), NBValidatingTextFieldCell::yesImage());
    field.setIsValid(false);
    EXPECT_EQ(field.cell().icon(), NBValidatingTextFieldCell::noImage());
    EXPECT_NE(NBValidatingTextFieldCell::yesImage(), NBValidatingTextFieldCell::noImage());

    // Starting keeps the icon until the first tick, which shows frame 1.
    field.startProgressIndicator();
    // A second start must not add a second timer, or the index would move by two for each tick.
    field.startProgressIndicator();
    EXPECT_EQ(field.cell().icon(), NBValidatingTextFieldCell::noImage());
    advance(1.0 / 12.0);
    EXPECT_EQ(field.animationIndex(), 1);
    EXPECT_EQ(field.cell().icon(), NBValidatingTextFieldCell::spinnerImage(1));
    // One timer: eleven more ticks wrap the index to 0, never 12.
    advance(11.0 / 12.0 + 1e-6);
    // One tick plus eleven makes twelve, and twelve frames bring the index back to 0. The extra
    // 1e-6 above keeps floating-point rounding from missing the last tick.
    EXPECT_EQ(field.animationIndex(), 0);
    // A validity set while spinning lasts until the next tick.
    field.setIsValid(true);
    advance(1.0 / 12.0);
    EXPECT_EQ(field.cell().icon(), NBValidatingTextFieldCell::spinnerImage(1));
    field.stopProgressIndicator();
    EXPECT_FALSE(field.isSpinning());
    // Stopping empties the icon and does not bring back the validity shown before. The further
    // second proves that no tick is left to put a frame back.
    EXPECT_TRUE(field.cell().icon().isNull());
    advance(1.0);
    EXPECT_TRUE(field.cell().icon().isNull());
}

TEST_F(ValidatingFields, IconSitsAtTheRightAndTextStaysClear) {
    NBValidatingTextFieldCell cell;
    // The 20 points at the right are kept free even before an icon is set.
    EXPECT_EQ(cell.titleRectForBounds(QRectF(0, 0, 200, 22)), QRectF(0, 0, 180, 22));
    cell.setIcon(NBValidatingTextFieldCell::yesImage());
    // The gap at the right equals the gap above: (22 - 16) / 2 = 3, so x is 200 - 16 - 3 = 181.
    // The 14-pixel icon below gets (22 - 14) / 2 = 4.
    EXPECT_EQ(cell.iconRectForFrame(QRectF(0, 0, 200, 22)), QRectF(181, 3, 16, 16));
    QImage fourteen(14, 14, QImage::Format_ARGB32_Premultiplied);
    cell.setIcon(fourteen);
    EXPECT_EQ(cell.iconRectForFrame(QRectF(0, 0, 200, 22)).x(), 200 - 14 - 4);
    // The spinner frames differ from each other.
    EXPECT_NE(NBValidatingTextFieldCell::spinnerImage(0), NBValidatingTextFieldCell::spinnerImage(3));
}

// Types a password and then looks for its first letters in each place checked here: the display
// text, accessibility, input methods, the clipboard and the log.
TEST_F(ValidatingFields, SecureFieldNeverExposesItsText) {
    std::vector<std::string> lines;
    platform::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    const QString secret = QStringLiteral("hunter2-Secret");
    {
        NBValidatingSecureTextField field;
        field.resize(200, 22);
        field.show();
        field.setFocus();
        QTest::keyClicks(&field, secret);
        ASSERT_EQ(field.text(), secret);
        EXPECT_NE(field.displayText(), secret);
        // Validation and spinning run while the password is present, so whatever they log ends up
        // in the lines checked at the end.
        field.setIsValid(false);
        field.startProgressIndicator();
        advance(0.5);
        field.stopProgressIndicator();

        // Qt owns this interface, so the test must not delete it.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&field);
        ASSERT_NE(accessible, nullptr);
        for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description,
                                       QAccessible::Help, QAccessible::Accelerator})
            EXPECT_FALSE(accessible->text(kind).contains(QStringLiteral("hunter"))) << kind;
        if (QAccessibleTextInterface* text = accessible->textInterface()) {
            EXPECT_FALSE(text->text(0, text->characterCount()).contains(QStringLiteral("hunter")));
            // Asks for more characters than the 14 typed, since a range past the end must be
            // masked as well.
            EXPECT_FALSE(text->text(0, 100).contains(QStringLiteral("hunter")));
        }
        EXPECT_FALSE(
            field.inputMethodQuery(Qt::ImSurroundingText).toString().contains(QStringLiteral("hunter")));
        EXPECT_TRUE(field.inputMethodHints().testFlag(Qt::ImhSensitiveData));

        // Copying a password copies nothing.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        // The clipboard holds a known text, so the check catches a copy that clears it as well as
        // one that leaks.
        field.selectAll();
        field.copy();
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    }
    // The field has been destroyed by now, so anything logged during its destruction is covered
    // too.
    platform::setLogSink({});
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("hunter"), std::string::npos) << line;
}

// Every character 7 points wide.
class SevenMeasurer : public TextMeasurer {
public:
    // A fixed width makes the positions independent of the fonts installed.
    double widthOfString(const QString& text) const override { return 7.0 * text.size(); }
};

TEST_F(ValidatingFields, StatusTextCentresWithTheSpinner) {
    NBStatusTextWithSpinner status;
    status.resize(300, 30);
    status.setMeasurer(std::make_shared<SevenMeasurer>());
    status.setStatusText(QStringLiteral("Loading 1234 headers")); // 20 characters: 140 points
    // Centred without the spinner: (300 - 140) / 2 = 80.
    EXPECT_EQ(status.statusField()->geometry().x(), 80);
    EXPECT_EQ(status.statusField()->geometry().width(), 140);
    status.setIsSpinning(true);
    // Text, gap and spinner are centred as one group: 140 + 4 + 16 = 160, and (300 - 160) / 2 =
    // 70. The spinner's y is (30 - 16) / 2 = 7.
    EXPECT_EQ(status.statusField()->geometry().x(), 70);
    EXPECT_EQ(status.spinner()->geometry(), QRect(70 + 140 + 4, 7, 16, 16));
    const int layouts = status.layoutCount();
    // Setting the same value again must not cause another layout.
    status.setIsSpinning(true);
    EXPECT_EQ(status.layoutCount(), layouts);
    // Too wide: cut to the view less 20 points for the spinner, ellipsis at the end.
    status.setStatusText(QString(60, QChar('x')));
    // 60 characters would need 420 points, so the field takes the limit of 300 - 20 = 280.
    EXPECT_EQ(status.statusField()->geometry().width(), 280);
    EXPECT_EQ(status.statusField()->geometry().x(), 0);
    EXPECT_TRUE(status.statusField()->text().endsWith(QChar(0x2026)));
    status.setIsSpinning(false);
    // Measuring starts from the full text again; the text already cut for 280 points would not
    // fill 300.
    EXPECT_EQ(status.statusField()->geometry().width(), 300);
    EXPECT_TRUE(status.spinner()->isHidden());
}

} // namespace
