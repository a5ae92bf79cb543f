// The console's main window: builds the controls and the listener, and wires
// their events to the window-free logic.
#pragma once

#include "engine/Engine.h"
#include "server/Booster.h"
#include "server/ClientTable.h"
#include "server/CommandPanel.h"
#include "server/ConnectionList.h"
#include "server/OscSettings.h"
#include "server/PlayClock.h"
#include "server/RemoteControl.h"
#include "server/ReplyInterpreter.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string_view>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace plenx::server {

class FileBrowser;
class Gauge;
class OscConsole;
class PlayerListener;
class RadioGroup;
class SpinEdit;
class TrackBar;

class TForm1 final : public QWidget, private ClockDisplay, private ConsoleView {
    Q_OBJECT
public:
    // Builds the window and opens the listener on the port (the program's is
    // 1032; 0 takes any free one); fails with the socket error when the port
    // cannot be had.
    TForm1(Engine& engine, Shell& shell, int port);
    ~TForm1() override;

    // The six creation steps; a failure skips the rest and is reported.
    void FormCreate();

    const ConnectionList& connections() const { return connections_; }
    const ClientTable& clientTable() const { return table_; }
    // The port the listener got.
    int serverPort() const;
    // Told of every frame text sent to a player and received from one.
    using FrameWatch = std::function<void(std::string_view)>;
    void watchFrames(FrameWatch sent, FrameWatch received);

    // Opens the Open Sound Control port the settings name, if any; one that
    // cannot be had is said on standard error and the console runs on.
    void openRemoteControl(const OscSettings& settings);
    // The remote control surface, or null when none is open.
    const OscConsole* remoteControl() const { return osc_.get(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void buildClientControls();
    void setFocusOrder();
    void wireHandlers();
    // Each slot item's tooltip: who holds the slot (after each change of the list).
    void showSlotTips();
    WindowId windowId();
    std::int32_t Slot() const;

    void ServerSocket1Frame(const std::string& text);
    void FormClose();

    void showClock(const std::string& text) override;
    void showMillis(const std::string& text) override;
    void showProgress(int percent) override;

    std::int32_t selectedSlot() const override { return Slot(); }
    std::string selectedFile() const override;
    void selectSlot(std::int32_t slot) override;
    // A line in Memo1 and its copy on standard output.
    void log(const std::string& line) override;

    Engine& engine_;
    FrameWatch sent_;
    FrameWatch received_;
    ClientTable table_;
    ConnectionList connections_;
    ReplyInterpreter interpreter_;
    Booster booster_;
    CommandPanel panel_;
    PlayClock clock_;

    QPushButton* Button1 = nullptr; // "New"
    QPushButton* Button3 = nullptr; // "Close"
    QPushButton* Button4 = nullptr; // "Hide"
    QPushButton* Button5 = nullptr; // "High Client"
    QPushButton* Button6 = nullptr; // "Go"
    RadioGroup* RadioGroup1 = nullptr;
    RadioGroup* RadioGroup2 = nullptr;
    SpinEdit* SpinEdit1 = nullptr;
    TrackBar* TrackBar1 = nullptr;
    TrackBar* TrackBar2 = nullptr;
    TrackBar* TrackBar3 = nullptr;
    FileBrowser* browser_ = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label4 = nullptr;
    Gauge* Gauge1 = nullptr;
    QTimer* Timer1 = nullptr;
    PlayerListener* ServerSocket1 = nullptr;
    bool placed_ = false;
    std::unique_ptr<OscConsole> osc_;
};

} // namespace plenx::server
