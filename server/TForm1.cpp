/*
 * Builds the console window and connects its parts. Clicks and slider moves run through
 * wireHandlers to panel_ or booster_; players' frames come from ServerSocket1 to
 * ServerSocket1Frame, which hands them to the log, the remote surface and interpreter_.
 * connections_ calls back on changes and sent frames, and Timer1 drives clock_. Controls must
 * exist before the focus order and handlers are set; FormCreate and openRemoteControl are separate
 * calls on the finished form.
 */
#include "server/TForm1.h"

#include "platform/DriveMap.h"
#include "platform/Report.h"
#include "server/DisplayText.h"
#include "server/FileBrowser.h"
#include "server/Gauge.h"
#include "server/OscConsole.h"
#include "server/PlayerListener.h"
#include "server/RadioGroup.h"
#include "server/SlotTips.h"
#include "server/SpinEdit.h"
#include "server/Texts.h"
#include "server/TrackBar.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace plenx::server {

namespace {

constexpr QRect kWindow(126, 103, 848, 414);

// Qt quietly substitutes another family for a missing one; QFontInfo names the one really used.
bool installed(const QFont& font, const QString& family) {
    return QFontInfo(font).family().compare(family, Qt::CaseInsensitive) == 0;
}

// The named family when it is installed, else a narrow sans at the same size:
// the bounds of the labels and the clock are cut for the narrow named faces,
// and a wide default sans would clip "00:00:00.00".
QFont fontOf(const QString& family, int pixels, bool boldFallback) {
    QFont font(family);
    font.setPixelSize(pixels);
    if (installed(font, family)) {
        return font;
    }
    const QString narrow = QStringLiteral("Liberation Sans Narrow");
    font = QFont(narrow);
    // Last choice when the narrow face is missing too. Bold applies to the replacement faces
    // alone, as the named family has returned above.
    if (!installed(font, narrow)) {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    }
    font.setPixelSize(pixels);
    font.setBold(boldFallback);
    return font;
}

// Returns the widget in its own type, so one expression can create, place and assign it.
template <typename W> W* place(W* widget, const char* name, int x, int y, int w, int h) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, QRect bounds) {
    auto* l = new QLabel(text, parent);
    return place(l, name, bounds.x(), bounds.y(), bounds.width(), bounds.height());
}

QPushButton* button(QWidget* parent, const char* name, const char* caption, QRect bounds) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    return place(b, name, bounds.x(), bounds.y(), bounds.width(), bounds.height());
}

QStringList texts(const auto& items) {
    QStringList list;
    for (const char* item : items) {
        list << QString::fromLatin1(item);
    }
    return list;
}

} // namespace

// The two functions given to panel_ read the selection when called, not now: browser_ and the slot
// group are created later, in buildControls.
TForm1::TForm1(Engine& engine, Shell& shell, int port)
    : engine_(engine), interpreter_(table_, engine), booster_(shell),
      panel_(
          connections_, table_, [this] { return Slot(); }, [this] { return browser_->fileName(); }),
      clock_(table_, engine, *this) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(kWindowCaption));
    setFont(fontOf(QStringLiteral("MS Sans Serif"), 11, false));
    move(kWindow.topLeft());
    resize(kWindow.size());
    buildControls();
    setFocusOrder();
    wireHandlers();
    // Fills the tips once at the start; from here on onChange refreshes them.
    showSlotTips();
    connections_.onChange([this] { showSlotTips(); });
    // Set before the listener opens, so no frame goes out unobserved. Both receivers are optional:
    // sent_ comes from watchFrames, osc_ from openRemoteControl.
    connections_.onSent([this](std::int32_t slot, std::string_view text) {
        if (sent_) {
            sent_(text);
        }
        if (osc_) {
            osc_->sent(slot, text);
        }
    });

    ServerSocket1 = new PlayerListener(
        connections_, [this](const std::string& text) { ServerSocket1Frame(text); }, this);
    ServerSocket1->setObjectName(QStringLiteral("ServerSocket1"));
    ServerSocket1->open(port, kListenQueue);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Qt's default coarse timers may be off by some percent; the clock shows hundredths and asks
    // for the finest steps.
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(1);
    connect(Timer1, &QTimer::timeout, this,
            [this] { runGuarded([this] { clock_.Timer1Timer(Slot()); }); });
    Timer1->start();
}

// The remote surface and the connections go first: their list and table end
// with this object.
TForm1::~TForm1() {
    // As a child of the form, the listener would otherwise be deleted in QWidget's destructor,
    // when the members it refers to are already gone.
    osc_.reset();
    delete ServerSocket1;
}

int TForm1::serverPort() const {
    return ServerSocket1->port();
}

void TForm1::openRemoteControl(const OscSettings& settings) {
    // Without an endpoint remote control stays off, osc_ remains null, and the frame handlers skip
    // it.
    if (!settings.endpoint) {
        return;
    }
    try {
        ConsoleView& view = *this;
        osc_ = std::make_unique<OscConsole>(settings, connections_, table_, engine_, view, this);
    } catch (const std::exception& failure) {
        // A failure to open, such as a port in use, is noted and the console runs on without
        // remote control.
        writeNote("Open Sound Control on " + endpointText(*settings.endpoint) +
                  " (UDP and TCP) cannot be opened: " + failure.what());
    }
}

// Creates the controls at fixed pixel bounds. Children of the form use its coordinates, while
// those of Panel1 and GroupBox1 count from their parent's corner.
void TForm1::buildControls() {
    Button1 = button(this, "Button1", "New", {33, 16, 84, 29});
    Button5 = button(this, "Button5", "High Client", {33, 53, 84, 29});
    Button6 = button(this, "Button6", "Go", {33, 89, 84, 27});
    Button4 = button(this, "Button4", "Hide", {33, 126, 84, 28});
    Button3 = button(this, "Button3", "Close", {33, 162, 83, 28});
    RadioGroup2 = place(new RadioGroup(QStringLiteral("Cliente"), texts(kSlotItems), this),
                        "RadioGroup2", 137, 13, 60, 177);
    QStringList commands;
    // Item order is kCommands order, so the index RadioGroup1 reports can go to panel_.command as
    // it is.
    for (const auto& command : CommandPanel::kCommands) {
        commands << QString::fromLatin1(command.label);
    }
    RadioGroup1 = place(new RadioGroup(QStringLiteral("Comandos"), commands, this), "RadioGroup1",
                        202, 13, 97, 210);
    label(this, "Label6", QStringLiteral("Tamanho Buffer:"), {44, 205, 79, 13});
    SpinEdit1 = place(new SpinEdit(1, 100, 6, this), "SpinEdit1", 139, 200, 57, 22);

    browser_ = new FileBrowser(this);
    // The current folder serves until FormCreate moves the browser to kBrowserStart. encodeName
    // gives the path as the file system's own bytes.
    browser_->setFolder(QFile::encodeName(QDir::currentPath()).toStdString());
    place(browser_->folderList(), "DirectoryListBox1", 310, 18, 153, 175);
    place(browser_->driveList(), "DriveComboBox1", 310, 202, 153, 19);
    place(browser_->fileList(), "FileListBox1", 471, 16, 170, 360);

    Memo1 = place(new QPlainTextEdit(this), "Memo1", 648, 16, 177, 209);
    // Tab would otherwise be typed into the memo and break the focus order set in setFocusOrder.
    Memo1->setTabChangesFocus(true);
    QPalette memo = Memo1->palette();
    memo.setColor(QPalette::Base, memo.color(QPalette::ToolTipBase));
    memo.setColor(QPalette::Text, memo.color(QPalette::ToolTipText));
    Memo1->setPalette(memo);

    auto* panel = place(new QWidget(this), "Panel1", 657, 240, 161, 43);
    QPalette black = panel->palette();
    black.setColor(QPalette::Window, Qt::black);
    panel->setPalette(black);
    // A plain child widget does not paint its palette's background unless asked to; without this
    // the panel would not be black.
    panel->setAutoFillBackground(true);
    Label1 = label(panel, "Label1", QStringLiteral("00:00:00.00"), {6, 7, 151, 29});
    Label1->setFont(fontOf(QStringLiteral("Eurostile"), 27, true));
    QPalette lime = Label1->palette();
    lime.setColor(QPalette::WindowText, QColor(0, 255, 0));
    Label1->setPalette(lime);

    Gauge1 = place(new Gauge(34, this), "Gauge1", 656, 286, 162, 22);
    Label4 = label(this, "Label4", QStringLiteral("Label4"), {656, 320, 32, 13});
    buildClientControls();
}

void TForm1::buildClientControls() {
    auto* group = place(new QGroupBox(QStringLiteral("Controle Cliente"), this), "GroupBox1", 16,
                        232, 449, 145);
    const QFont big = fontOf(QStringLiteral("Eurostile"), 16, true);
    label(group, "Label2", QStringLiteral("Volume"), {23, 27, 49, 17})->setFont(big);
    label(group, "Label3", QStringLiteral("Balanço"), {22, 62, 53, 17})->setFont(big);
    label(group, "Label5", QStringLiteral("Freqüência"), {22, 101, 73, 17})->setFont(big);
    // The ranges match what volumeValue, balanceValue and frequencyValue produce, so a remote
    // value always has a slider position: 0 to 10000, -10000 to 10000 and 100 to 100000.
    TrackBar1 = place(new TrackBar(0, 10000, 0, 100, 200, group), "TrackBar1", 103, 18, 337, 30);
    TrackBar2 = place(new TrackBar(-10000, 10000, 0, 0, 400, group), "TrackBar2", 103, 58, 337, 30);
    TrackBar3 =
        place(new TrackBar(100, 100000, 44100, 0, 400, group), "TrackBar3", 103, 97, 337, 30);
}

// Collects the controls in the wanted order, then links neighbours. It needs the radio items and
// the browser's lists, so buildControls must have run.
void TForm1::setFocusOrder() {
    std::vector<QWidget*> order;
    for (int i = 0; i < RadioGroup1->count(); ++i) {
        order.push_back(RadioGroup1->item(i));
    }
    order.insert(order.end(),
                 {browser_->driveList(), browser_->fileList(), browser_->folderList()});
    order.insert(order.end(), {Button1, Button3, Button4, Button6});
    for (int i = 0; i < RadioGroup2->count(); ++i) {
        order.push_back(RadioGroup2->item(i));
    }
    order.insert(order.end(),
                 {Memo1, SpinEdit1->editor(), TrackBar3, TrackBar2, TrackBar1, Button5});
    // setTabOrder links two widgets at a time, so the loop starts at the second and pairs it with
    // the one before.
    for (std::size_t i = 1; i < order.size(); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
}

void TForm1::wireHandlers() {
    // Each connection owns its body, moved into the slot, and runs it through runGuarded as the
    // other control handlers do.
    const auto onClick = [this](QPushButton* button, std::function<void()> body) {
        connect(button, &QPushButton::clicked, this,
                [body = std::move(body)] { runGuarded(body); });
    };
    onClick(Button1, [this] { booster_.newPlayer(); });
    onClick(Button5, [this] { booster_.HiSpeed(kClientKey); });
    onClick(Button6, [this] { panel_.go(); });
    onClick(Button4, [this] { panel_.send("HIDE"); });
    onClick(Button3, [this] { panel_.send("CLOSE"); });

    connect(RadioGroup2, &RadioGroup::selected, this, [this] { RadioGroup1->setItemIndex(-1); });
    connect(RadioGroup1, &RadioGroup::selected, this,
            [this](int item) { runGuarded([this, item] { panel_.command(item); }); });
    for (const auto& [bar, keyword] :
         {std::pair{TrackBar1, "VOLUME"}, std::pair{TrackBar2, "BALANCO"},
          std::pair{TrackBar3, "FREQUEN"}}) {
        // bar and keyword are captured by value, as the loop's variables are gone when the signal
        // comes; the keyword points to a literal, which lasts. The position is read when the
        // signal arrives.
        connect(bar, &TrackBar::changed, this, [this, bar, keyword] {
            runGuarded([&] { panel_.sendValue(keyword, bar->position()); });
        });
    }
    // Sends on every text change, also half-way ones: clearing "6" and typing "8" sends 1, the
    // minimum, and then 8.
    connect(SpinEdit1, &SpinEdit::changed, this,
            [this] { runGuarded([this] { panel_.sendValue("BUFSIZE", SpinEdit1->value()); }); });
}

// Start-up work that the constructor leaves out. The steps share one guarded body, so one that
// throws keeps those after it from running.
void TForm1::FormCreate() {
    runGuarded([this] {
        booster_.HiSpeed(kServerKey);
        engine_.InitPrimary(windowId());
        engine_.SetHigh(windowId());
        table_.clear();
        ServerSocket1->clearBuffers();
        browser_->setFolder(mapWindowsPath(kBrowserStart));
    });
}

void TForm1::showSlotTips() {
    // The item's position is also the position in the connection list, so when the list changes,
    // all tips are written again, not just one.
    for (int slot = 0; slot < RadioGroup2->count(); ++slot) {
        RadioGroup2->item(slot)->setToolTip(
            QString::fromStdString(slotTip(connections_, static_cast<std::size_t>(slot))));
    }
}

WindowId TForm1::windowId() {
    // winId() makes Qt create the native window if there is none yet, so this works before the
    // form is shown.
    return static_cast<WindowId>(winId());
}

std::int32_t TForm1::Slot() const {
    return RadioGroup2->itemIndex();
}

// Each frame is logged before it is interpreted, so a failing one is still shown.
void TForm1::watchFrames(FrameWatch sent, FrameWatch received) {
    // Either function may be left empty; both are tested before each call.
    sent_ = std::move(sent);
    received_ = std::move(received);
}

void TForm1::ServerSocket1Frame(const std::string& text) {
    if (received_) {
        received_(text);
    }
    log(kLogPrefix + text);
    // Told before the interpreter runs, so subscribers also hear of a frame that fails there. At
    // this point the table still holds the state before the frame.
    if (osc_) {
        osc_->reply(text);
    }
    interpreter_.ProcessWord(text);
}

void TForm1::log(const std::string& line) {
    // The memo gets the text converted for display, while logLine gets the line as it came.
    Memo1->appendPlainText(displayText(line));
    logLine(line);
}

std::string TForm1::selectedFile() const {
    return browser_->fileName();
}

// As the operator's choice of a slot item, which clears the command panel.
void TForm1::selectSlot(std::int32_t slot) {
    RadioGroup2->setItemIndex(slot);
    RadioGroup1->setItemIndex(-1);
}

void TForm1::FormClose() {
    engine_.DestroyPrimary();
    // Queued, so the application quits after the close event in progress has been handled rather
    // than in the middle of it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

void TForm1::closeEvent(QCloseEvent* event) {
    runGuarded([this] { FormClose(); });
    event->accept();
}

// The outer size counts the frame, which is known once the window shows.
void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first showing sets size and place; a later one keeps what the operator has chosen.
    if (!placed_) {
        placed_ = true;
        // resize sets the inner size, so the frame is taken off: with a frame adding 8 by 30
        // pixels, 840 by 384 inside gives 848 by 414 outside.
        resize(kWindow.size() - (frameGeometry().size() - size()));
        move(kWindow.topLeft());
    }
}

void TForm1::showClock(const std::string& text) {
    const QString shown = QString::fromLatin1(text);
    // Setting the same text again is skipped, which spares needless work when updates come at the
    // timer's pace.
    if (Label1->text() != shown) {
        Label1->setText(shown);
    }
}

// The label grows with its text, as a label sized to its caption does.
void TForm1::showMillis(const std::string& text) {
    const QString shown = QString::fromLatin1(text);
    if (Label4->text() != shown) {
        Label4->setText(shown);
        // 32 is the width the label is built with, so short texts do not shrink it below that.
        Label4->resize(std::max(Label4->sizeHint().width(), 32), Label4->height());
    }
}

void TForm1::showProgress(int percent) {
    Gauge1->setProgress(percent);
}

} // namespace plenx::server
