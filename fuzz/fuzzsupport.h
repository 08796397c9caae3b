#pragma once

#include <QGuiApplication>
#include <QLoggingCategory>
#include <cstdint>
#include <cstdlib>

// One application object for the whole run (text documents need fonts),
// offscreen, logging nowhere.
inline void fuzzApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QGuiApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("TOMELY_DATA_DIR", "/nonexistent-fuzz-data");
        auto *application = new QGuiApplication(argc, argv);
        QLoggingCategory::setFilterRules(QStringLiteral("tomely.*=false"));
        return application;
    }();
    (void)app;
}

// A broken promise of the code under test: a crash that libFuzzer reports.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            __builtin_trap();                                                                                \
    } while (false)
