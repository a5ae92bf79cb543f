// The one QApplication of a test process, made on first use.
#pragma once

#include <QApplication>

namespace plenx::server::test {

inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "server_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

} // namespace plenx::server::test
