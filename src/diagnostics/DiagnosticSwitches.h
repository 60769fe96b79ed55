// Which diagnostic run the command line asks for. The switches are matched in a fixed order,
// not by their position: "--bench", "--bench-files", "--reverse-bench", "--enhance-check",
// "--selftest"; the first occurrence of a switch counts, and one that lacks its arguments is
// passed over for the next. Pure: no files are looked at.
#pragma once

#include <QString>
#include <QStringList>

struct DiagnosticLaunch {
    enum class Kind { none, bench, benchFiles, reverseBench, enhanceCheck, selftest };
    Kind kind = Kind::none;
    // Absolute paths against the working folder: the bench folder, the files, the enhanced
    // file, or the self-test's media and output folders.
    QStringList paths;
    // The voice-isolation amount of "--enhance-check", 0 to 100.
    double amount = 100.0;

    bool operator==(const DiagnosticLaunch &) const = default;
};

DiagnosticLaunch matchDiagnosticSwitches(const QStringList &arguments);

// The whole text as one C-locale number, clamped to 0...100; 100 when it isn't one (empty,
// a leading blank, anything left over) or is NaN.
double readVoiceAmount(const QString &text);

QString switchName(DiagnosticLaunch::Kind kind);
