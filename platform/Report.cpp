#include "platform/Report.h"

#include "platform/Escape.h"
#include "platform/Failure.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>

namespace plenx {

namespace {

void writeLine(std::FILE* stream, std::string_view caption, std::string_view text) {
    std::string line;
    line.reserve(caption.size() + text.size() + 3);
    if (!caption.empty()) {
        line.append(caption);
        line.append(": ");
    }
    line.append(escapeControlBytes(text));
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

void showBox(const char* caption, std::string_view text) {
    writeLine(stderr, caption, text);
    if (isHeadless() || QApplication::instance() == nullptr) {
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(caption),
                    QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok);
    box.exec();
}

} // namespace

std::string reportText(std::string_view message) {
    std::string out(message);
    if (!out.empty() && static_cast<unsigned char>(out.back()) > '.') {
        out.push_back('.');
    }
    return out;
}

bool isHeadless() {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

void showReport(std::string_view message) {
    showBox(msg::kAppTitle, reportText(message));
}

void showErrorBox(std::string_view text) {
    showBox("Error", text);
}

void logLine(std::string_view line) {
    writeLine(stdout, {}, line);
}

void runGuarded(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        showReport(e.what());
    } catch (...) {
        showReport("Unknown failure");
    }
}

} // namespace plenx
