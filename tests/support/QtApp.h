// The one QApplication of a test process, made on first use and never
// destroyed: ending it among the static destructors would outlive Qt's own.
#pragma once

#include <QApplication>

namespace plenx::test {

inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "plenx_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

} // namespace plenx::test
