// The console window offscreen: what each control sends to which player.
#include "ConsoleFixture.h"

#include "server/SpinEdit.h"
#include "server/TrackBar.h"

#include <QLineEdit>
#include <QListWidget>
#include <QStyleOptionSlider>

#include <fstream>

namespace plenx::server::test {
namespace {

using ConsolePanel = ConsoleTest;

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// No slot is chosen, so every control looks up index -1. The 16 reports are 3 buttons, 9 items of
// RadioGroup1, 3 sliders and 1 spin box step.
TEST_F(ConsolePanel, EverySenderFailsWithoutASlotAndSendsNothing) {
    connectPlayers(1);
    const std::string reports = reportsOf([&] {
        for (const char* button : {"Button6", "Button4", "Button3"}) {
            click(button);
        }
        for (int item = 0; item < 9; ++item) {
            choose("RadioGroup1", item);
        }
        for (const char* slider : {"TrackBar1", "TrackBar2", "TrackBar3"}) {
            // A press without a release: releasing the key would bring a second notification from
            // the slider, and so a second report.
            QTest::keyPress(widget(slider), Qt::Key_Right);
        }
        widget<SpinEdit>("SpinEdit1")->upClick();
    });
    EXPECT_EQ(count(reports, "Sound Plenx: List index out of bounds (-1)\n"), 16) << reports;
    EXPECT_TRUE(players[0]->receives(""));
}

// Two players fill indexes 0 and 1, so slot 2 can be chosen but has no connection. The button and
// the radio item each report that index, and neither command falls through to another player.
TEST_F(ConsolePanel, ASlotWithoutAConnectionNamesItsIndex) {
    connectPlayers(2);
    choose("RadioGroup2", 2);
    const std::string reports = reportsOf([&] {
        click("Button6");
        choose("RadioGroup1", 4);
    });
    EXPECT_EQ(reports, "Sound Plenx: List index out of bounds (2)\n"
                       "Sound Plenx: List index out of bounds (2)\n");
    EXPECT_TRUE(players[0]->receives(""));
    EXPECT_TRUE(players[1]->receives(""));
}

TEST_F(ConsolePanel, LaterPlayersMoveDownWhenOneLeaves) {
    connectPlayers(2);
    players[0]->socket.disconnectFromHost();
    // The console learns of the disconnection through its event loop. Choosing a slot before the
    // list has shrunk would still address the old order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->connections().count() == 1; }, 3000));
    choose("RadioGroup2", 0);
    click("Button4");
    // This player was at index 1 and is now reached through slot 0.
    EXPECT_TRUE(players[1]->receives("<HIDE>"));
}

TEST_F(ConsolePanel, SlotTooltipsFollowTheConnections) {
    // Looks the button up afresh on each call, so a tooltip is read as it stands at that moment.
    const auto tip = [&](int slot) {
        return widget("RadioGroup2")->findChildren<QRadioButton*>().at(slot)->toolTip();
    };
    EXPECT_EQ(tip(0), QStringLiteral("no player"));
    connectPlayers(2);
    const QString second = tip(1);
    // The player's local port is the remote port that the console sees, and so the one its tooltip
    // names.
    const QString port = QString::number(players[1]->socket.localPort());
    EXPECT_TRUE(second.startsWith(QStringLiteral("127.0.0.1:") + port + ", connected since "))
        << second.toStdString();
    EXPECT_NE(tip(0), second);
    EXPECT_EQ(tip(2), QStringLiteral("no player"));
    players[0]->socket.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->connections().count() == 1; }, 3000));
    // The whole text moves down with the connection, including the time it was made; it is not
    // built anew for the slot.
    EXPECT_EQ(tip(0), second);
    EXPECT_EQ(tip(1), QStringLiteral("no player"));
}

TEST_F(ConsolePanel, GoSendsSixFramesToTheSlotsConnection) {
    std::ofstream("tone.WAV") << "x";
    std::ofstream("notes.txt") << "x";
    auto* files = widget<QListWidget>("FileListBox1");
    form->findChild<QWidget*>("DirectoryListBox1"); // the browser starts on the current folder
    ASSERT_EQ(files->count(), 0);                   // listed before the files were written
    // Re-entering the folder lists the new file; only names matching "*.wav*".
    auto* folders = widget<QListWidget>("DirectoryListBox1");
    // Emitting the signal stands in for activating the current folder's entry. The single file
    // listed afterwards is tone.WAV, so the pattern ignores case and leaves notes.txt out.
    emit folders->itemActivated(folders->currentItem());
    ASSERT_EQ(files->count(), 1);
    // The file must be selected before Button6 is clicked, as the CREATE frame takes its path from
    // the list.
    files->item(0)->setSelected(true);

    connectPlayers(2);
    choose("RadioGroup2", 1);
    click("Button6");
    // The files were written relative to the current folder, while the frame carries the full
    // path. SIZE and PREPARE carry the index of the chosen slot, here 1.
    const std::string path = std::filesystem::current_path().string() + "/tone.WAV";
    EXPECT_TRUE(
        players[1]->receives("<INITP><HIGH><CREATE " + path + "><SIZE 1><PREPARE 1><PLAY>"));
    EXPECT_TRUE(players[0]->receives(""));
}

// Item 4 chosen twice in a row gives one PLAY, but after STOP it is a new selection again and is
// sent.
TEST_F(ConsolePanel, CommandsFireOnlyForANewSelection) {
    connectPlayers(1);
    choose("RadioGroup2", 0);
    choose("RadioGroup1", 4); // PLAY
    choose("RadioGroup1", 4);
    choose("RadioGroup1", 5); // STOP
    choose("RadioGroup1", 4);
    EXPECT_TRUE(players[0]->receives("<PLAY><STOP><PLAY>"));

    // A change of slot clears the panel and sends nothing; PLAY then goes out.
    players[0]->received.clear();
    choose("RadioGroup2", 1);
    choose("RadioGroup2", 0);
    EXPECT_TRUE(players[0]->receives(""));
    // With no command left checked, the item chosen last before the change of slot counts as new
    // when it is chosen again.
    for (auto* item : widget("RadioGroup1")->findChildren<QRadioButton*>()) {
        EXPECT_FALSE(item->isChecked());
    }
    choose("RadioGroup1", 4);
    EXPECT_TRUE(players[0]->receives("<PLAY>"));
}

// No file is selected, yet CREATE still goes out, with its space and an empty path, and SIZE
// follows with slot index 1.
TEST_F(ConsolePanel, CreateWithoutAFileSendsAnEmptyPathThenSize) {
    connectPlayers(2);
    choose("RadioGroup2", 1);
    choose("RadioGroup1", 2);
    EXPECT_TRUE(players[1]->receives("<CREATE ><SIZE 1>"));
}

// One player at slot 0, and the spin box's edit with the keyboard focus.
class ConsoleSpinBox : public ConsoleTest {
protected:
    // The slot is chosen before any key is typed, since without one each change would be reported
    // as an error instead of sent. The wait for focus matters because the correction on leaving
    // needs the edit to have had it.
    void SetUp() override {
        ConsoleTest::SetUp();
        connectPlayers(1);
        choose("RadioGroup2", 0);
        spin = widget<SpinEdit>("SpinEdit1");
        edit = spin->editor();
        edit->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }));
    }
    SpinEdit* spin = nullptr;
    QLineEdit* edit = nullptr;
};

TEST_F(ConsoleSpinBox, SendsEveryChangeOfItsText) {
    edit->selectAll();
    // The selected text is replaced by 0, which is sent although it lies below the minimum. The 5
    // would make two characters, so it is refused and sends nothing.
    QTest::keyClick(edit, Qt::Key_0);
    QTest::keyClick(edit, Qt::Key_5); // one typed character at most
    EXPECT_EQ(edit->text(), "0");
    widget("Memo1")->setFocus(); // leaving corrects 0 to the minimum
    EXPECT_TRUE(players[0]->receives("<BUFSIZE 0><BUFSIZE 1>"));

    players[0]->received.clear();
    edit->setFocus();
    // End puts the cursor behind the single digit, so that Backspace removes it. The empty text is
    // sent as 1, and the two steps up count on from there to 2 and 3.
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_Backspace); // empty text reads as 1
    QTest::keyClick(edit, Qt::Key_Up);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_TRUE(players[0]->receives("<BUFSIZE 1><BUFSIZE 2><BUFSIZE 3>"));

    players[0]->received.clear();
    // A value set from code is sent like a typed one and may have three digits. The second tool
    // button then steps down from 100 to 99.
    spin->setValue(100);
    QTest::keyClick(edit, Qt::Key_Up); // stays 100: no change, nothing sent
    spin->findChildren<QToolButton*>().at(1)->click();
    EXPECT_TRUE(players[0]->receives("<BUFSIZE 100><BUFSIZE 99>"));
}

TEST_F(ConsoleSpinBox, TypingGivesOneDigitWhateverTheArrowsSet) {
    spin->setValue(100);
    for (const int digit : {0, 1, 2}) {
        // One digit is selected and replaced, so the text would stay three characters long; typing
        // is refused all the same, because the result must be a single character.
        edit->setSelection(digit, 1);
        QTest::keyClick(edit, Qt::Key_9);
        EXPECT_EQ(edit->text(), "100") << "typing over digit " << digit;
    }
    edit->end(false);
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), "10") << "taking characters out is not typing";
    // With everything selected an accepted key would replace the 10, so unchanged text shows that
    // the key itself was refused.
    for (const Qt::Key key : {Qt::Key_A, Qt::Key_Minus, Qt::Key_Plus, Qt::Key_Space}) {
        edit->selectAll();
        QTest::keyClick(edit, key);
        EXPECT_EQ(edit->text(), "10") << key;
    }
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_9);
    EXPECT_EQ(edit->text(), "9");
    // Three frames for three changes of text; the refused keys sent nothing.
    EXPECT_TRUE(players[0]->receives("<BUFSIZE 100><BUFSIZE 10><BUFSIZE 9>"));
}

TEST_F(ConsolePanel, SlidersReportEveryMovementNotification) {
    connectPlayers(1);
    choose("RadioGroup2", 0);
    // Press and release: the step, then the end of the movement, even when
    // the position does not change (balance steps by 0).
    QTest::keyClick(widget("TrackBar1"), Qt::Key_Right);
    QTest::keyClick(widget("TrackBar2"), Qt::Key_Right);
    EXPECT_TRUE(players[0]->receives("<VOLUME 100><VOLUME 100><BALANCO 0><BALANCO 0>"));

    players[0]->received.clear();
    auto* freq = widget<TrackBar>("TrackBar3");
    // The option copies the slider's range and position so that the style can work out where the
    // handle is drawn. The drag has to begin on the handle.
    QStyleOptionSlider option;
    option.initFrom(freq);
    option.orientation = Qt::Horizontal;
    option.minimum = freq->minimum();
    option.maximum = freq->maximum();
    option.sliderPosition = freq->sliderPosition();
    option.sliderValue = freq->value();
    const QRect handle =
        freq->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, freq);
    QTest::mousePress(freq, Qt::LeftButton, {}, handle.center());
    // Moves in steps of 40 pixels, so that several notifications arrive on the way. The release
    // lies 20 pixels beyond the right edge, where the position is held at the maximum of 100000.
    for (int x = handle.center().x(); x <= freq->width() + 20; x += 40) {
        QTest::mouseMove(freq, QPoint(x, handle.center().y()));
    }
    QTest::mouseRelease(freq, Qt::LeftButton, {}, QPoint(freq->width() + 20, handle.center().y()));
    const std::string got = players[0]->receivedBeforeMarker();
    EXPECT_GE(count(got, "<FREQUEN "), 3) << got;
    // The last two frames must both carry the maximum: reaching the end and finishing the movement
    // are reported separately. The number of frames before them is left open.
    EXPECT_EQ(got.substr(got.size() - 2 * std::string("<FREQUEN 100000>").size()),
              "<FREQUEN 100000><FREQUEN 100000>");
}

// Choosing a slot must not push the controls' start values, 44100 and 6, to a player that may be
// set differently.
TEST_F(ConsolePanel, StartValuesAreNeverSentUnasked) {
    connectPlayers(1);
    choose("RadioGroup2", 0);
    EXPECT_TRUE(players[0]->receives(""));
    EXPECT_EQ(widget<TrackBar>("TrackBar3")->position(), 44100);
    EXPECT_EQ(widget<SpinEdit>("SpinEdit1")->value(), 6);
}

TEST_F(ConsolePanel, StopFromThePanelClearsThePlayingClock) {
    connectPlayers(1);
    players[0]->send("<PLAY 0>");
    // The PLAY reply comes in over the socket, so the flag is set only once the event loop has
    // read it; STOP sent earlier would have nothing to clear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->clientTable().at(0).Playing; }));
    choose("RadioGroup2", 0);
    choose("RadioGroup1", 5);
    EXPECT_TRUE(players[0]->receives("<STOP>"));
    // The test sends no reply to STOP, so the flag has to be cleared by the panel's own command.
    EXPECT_FALSE(form->clientTable().at(0).Playing);
}

} // namespace
} // namespace plenx::server::test
