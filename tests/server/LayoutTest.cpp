// The console window's controls: bounds, captions, start values, focus order.
#include "ConsoleFixture.h"

#include "server/Gauge.h"
#include "server/SpinEdit.h"
#include "server/TrackBar.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace plenx::server::test {
namespace {

using ConsoleLayout = ConsoleTest;

TEST_F(ConsoleLayout, WindowHasItsCaptionAndOuterBounds) {
    EXPECT_EQ(form->windowTitle(), "Server Sound PLENX");
    // frameGeometry takes in the window frame, so these are the outer bounds and not those of the
    // client area.
    EXPECT_EQ(form->frameGeometry(), QRect(126, 103, 848, 414));
}

// Bounds are relative to the parent widget: Label1 at (6, 7) is measured from the corner of
// Panel1, and the track bars from that of GroupBox1. A null caption means the text is not
// compared.
TEST_F(ConsoleLayout, ControlsSitAtTheirBoundsWithTheirCaptions) {
    const struct {
        const char* name;
        QRect bounds;
        const char* caption;
    } controls[] = {
        {"Button1", {33, 16, 84, 29}, "New"},
        {"Button5", {33, 53, 84, 29}, "High Client"},
        {"Button6", {33, 89, 84, 27}, "Go"},
        {"Button4", {33, 126, 84, 28}, "Hide"},
        {"Button3", {33, 162, 83, 28}, "Close"},
        {"RadioGroup2", {137, 13, 60, 177}, "Cliente"},
        {"RadioGroup1", {202, 13, 97, 210}, "Comandos"},
        {"Label6", {44, 205, 79, 13}, "Tamanho Buffer:"},
        {"SpinEdit1", {139, 200, 57, 22}, nullptr},
        {"DirectoryListBox1", {310, 18, 153, 175}, nullptr},
        {"DriveComboBox1", {310, 202, 153, 19}, nullptr},
        {"FileListBox1", {471, 16, 170, 360}, nullptr},
        {"Memo1", {648, 16, 177, 209}, nullptr},
        {"Panel1", {657, 240, 161, 43}, nullptr},
        {"Label1", {6, 7, 151, 29}, "00:00:00.00"},
        {"Gauge1", {656, 286, 162, 22}, nullptr},
        {"Label4", {656, 320, 32, 13}, "Label4"},
        {"GroupBox1", {16, 232, 449, 145}, "Controle Cliente"},
        {"Label2", {23, 27, 49, 17}, "Volume"},
        {"Label3", {22, 62, 53, 17}, "Balanço"},
        {"Label5", {22, 101, 73, 17}, "Freqüência"},
        {"TrackBar1", {103, 18, 337, 30}, nullptr},
        {"TrackBar2", {103, 58, 337, 30}, nullptr},
        {"TrackBar3", {103, 97, 337, 30}, nullptr},
    };
    for (const auto& c : controls) {
        QWidget* w = widget(c.name);
        // widget() has already reported a missing control, but only as a non-fatal failure. This
        // stops the test before the null pointer is used.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), c.bounds) << c.name;
        if (c.caption == nullptr) {
            continue;
        }
        // Stays empty when the control is none of the three kinds below, so a caption expected on
        // another kind of widget fails the comparison.
        QString text;
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            text = b->text();
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            text = l->text();
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            text = g->title();
        }
        // The captions hold letters outside ASCII, such as those of "Balanço", and are decoded as
        // UTF-8.
        EXPECT_EQ(text, QString::fromUtf8(c.caption)) << c.name;
    }
    // The bounds above would also match under a wrong parent, so the nesting is checked for one
    // control of each container.
    EXPECT_EQ(widget("Label1")->parentWidget()->objectName(), "Panel1");
    EXPECT_EQ(widget("TrackBar3")->parentWidget()->objectName(), "GroupBox1");
}

TEST_F(ConsoleLayout, ControlsStartWithTheirRangesAndValues) {
    const struct {
        const char* name;
        // `step` is compared with singleStep and `ticks` with the distance between tick marks.
        // TrackBar1 has 10000 / 200 = 50 tick intervals over its range.
        int minimum, maximum, position, step, ticks;
    } sliders[] = {
        {"TrackBar1", 0, 10000, 0, 100, 200},
        {"TrackBar2", -10000, 10000, 0, 0, 400},
        {"TrackBar3", 100, 100000, 44100, 0, 400},
    };
    for (const auto& s : sliders) {
        auto* t = widget<TrackBar>(s.name);
        EXPECT_EQ(t->minimum(), s.minimum) << s.name;
        EXPECT_EQ(t->maximum(), s.maximum) << s.name;
        EXPECT_EQ(t->position(), s.position) << s.name;
        EXPECT_EQ(t->singleStep(), s.step) << s.name;
        EXPECT_EQ(t->tickInterval(), s.ticks) << s.name;
        EXPECT_EQ(t->tickPosition(), QSlider::TicksBelow) << s.name;
    }
    // Reads the text in the editor, which is what the operator sees, and not a stored number.
    EXPECT_EQ(widget<SpinEdit>("SpinEdit1")->editor()->text(), "6");
    EXPECT_EQ(widget<Gauge>("Gauge1")->progress(), 34);
    EXPECT_TRUE(widget<QPlainTextEdit>("Memo1")->toPlainText().isEmpty());
    EXPECT_EQ(widget<QLabel>("Label1")->palette().color(QPalette::WindowText), QColor(0, 255, 0));
    EXPECT_EQ(widget("Panel1")->palette().color(QPalette::Window), QColor(Qt::black));
    auto* timer = form->findChild<QTimer*>("Timer1");
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    // The interval is in milliseconds.
    EXPECT_EQ(timer->interval(), 1);

    // Joining the texts checks the number of items and their order at once. The fixture's choose()
    // picks an item by its index in the same findChildren list, so a changed order would make
    // other tests click the wrong item.
    QStringList slotItems, commands;
    for (auto* b : widget("RadioGroup2")->findChildren<QRadioButton*>()) {
        slotItems << b->text();
        // No slot and no command is preselected: the operator has to choose one first.
        EXPECT_FALSE(b->isChecked());
    }
    for (auto* b : widget("RadioGroup1")->findChildren<QRadioButton*>()) {
        commands << b->text();
        EXPECT_FALSE(b->isChecked());
    }
    EXPECT_EQ(slotItems.join(' '), "1 2 3 4 5 6 7 8");
    EXPECT_EQ(commands.join(' '), "CREATEP HIGH CREATE PREPARE PLAY STOP DESTROY DESTROYP SIZE");
}

// The named control that holds w (a radio item belongs to its group).
QString controlOf(QWidget* w) {
    // Climbs from the focused widget to the nearest named ancestor. A line edit is passed over
    // even if it has a name, so focus in the editor of SpinEdit1 counts as SpinEdit1.
    while (w != nullptr && (w->objectName().isEmpty() || qobject_cast<QLineEdit*>(w))) {
        w = w->parentWidget();
    }
    // No focus at all, or no named ancestor, gives an empty string, which shows up as a gap in the
    // joined list.
    return w == nullptr ? QString() : w->objectName();
}

TEST_F(ConsoleLayout, TabVisitsTheControlsInTheirFocusOrder) {
    form->activateWindow();
    // QApplication::focusWidget() gives null while no window of the program is active, so the walk
    // must wait for the activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    widget("RadioGroup1")->findChildren<QRadioButton*>().at(0)->setFocus();
    QStringList visited;
    // Each round records the focus first and presses Tab after, so 14 rounds list 14 controls and
    // leave the focus on the fifteenth, Button5, checked at the end. Each radio group is expected
    // once, so a single Tab must leave the whole group, and Tab must also leave Memo1 and not be
    // typed into it.
    for (int i = 0; i < 14; ++i) {
        visited << controlOf(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(visited.join(QLatin1Char(' ')).toStdString(),
              "RadioGroup1 DriveComboBox1 FileListBox1 DirectoryListBox1 "
              "Button1 Button3 Button4 Button6 RadioGroup2 Memo1 SpinEdit1 "
              "TrackBar3 TrackBar2 TrackBar1");
    EXPECT_EQ(controlOf(QApplication::focusWidget()).toStdString(), "Button5");
}

} // namespace
} // namespace plenx::server::test
