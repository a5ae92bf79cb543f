#include "server/ConsoleProgram.h"

#include "platform/Failure.h"
#include "platform/Report.h"
#include "platform/SignalQuit.h"

#include <exception>

namespace plenx::server {

ConsoleProgram::ConsoleProgram(int port) : app_(argc_, argv_) {
    QApplication::setApplicationName(QString::fromLatin1(msg::kAppTitle));
    try {
        form_ = std::make_unique<TForm1>(engine_, shell_, port);
    } catch (const std::exception& failure) {
        showFailure(failure);
        return;
    }
    form_->openRemoteControl(OscSettings::fromEnvironment());
    onTerminationSignals([this] { form_->close(); });
    form_->FormCreate();
    form_->show();
}

} // namespace plenx::server
