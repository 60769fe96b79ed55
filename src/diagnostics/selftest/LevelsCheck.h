// The LEVELS MIDTONES and CUBE FILES checks: the levels adjustment's midtone gamma (its cube,
// its handle and the handle's limits, levels stored before midtones existed) and the .cube
// reader on the dialects other tools write. Pure values apart from "luts/latin.cube".
#pragma once

#include <QByteArray>
#include <QString>

namespace SelfTest {

struct LevelsVerdict {
    bool lifted = false;
    double middle = -1; // the cube's grey entry 16, -1 without a cube
    double want = 0;
    bool line = false;
    bool old = false;
    bool neutral = false;
    bool slider = false;
    bool reach = false;

    bool passed() const { return lifted && line && old && neutral && slider && reach; }
    QString text() const;
};

LevelsVerdict probeLevels();

// The test texts of CUBE FILES: an identity table of size 2 with a camera maker's header, with
// tabs, a title, a domain line, CRLF ends and trailing comments, and with one row too few.
QString cubeDjiText();
QString cubeTabsText();
QByteArray cubeLatinBytes(); // "# © 2019" in ISO Latin-1 (0xA9), then the table
QString cubeBrokenText();

struct CubeFilesVerdict {
    bool dji = false;
    bool tabs = false;
    bool latin = false;
    bool broken = false;
    bool identity = false;

    bool passed() const { return dji && tabs && latin && broken && identity; }
    QString text() const;
};

// Writes "luts/latin.cube" into `outDir` (errors ignored) and reads it back with the rest.
CubeFilesVerdict probeCubeFiles(const QString &outDir);

} // namespace SelfTest
