// "--enhance-check FILE [AMOUNT]": times the voice stems of one recording, compares each stem
// with the recording in level and six bands, then exports a one-clip timeline as WAV without
// and with voice isolation at AMOUNT and compares the two in level and four bands. Figures
// only, no verdict. The exports go into a private folder made for the run, never to fixed
// names in a shared temporary folder. Main thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

namespace SelfTest {

// 10·log10(mean square + 1e-12) dB; [] gives −120.
double meanLevelDB(const QList<float> &samples);

struct EnhanceFolder {
    QString path;    // the new folder, empty on failure
    QString message; // why it couldn't be made
};
// A new owner-only folder "lumo-k5-enhance-check-<UUID>" in `tempRoot`.
EnhanceFolder makeEnhanceCheckFolder(const QString &tempRoot);

// Writes the "ENHANCE CHECK" lines; the exports go into a new folder of
// makeEnhanceCheckFolder(tempRoot), which stays for the paths the last line prints.
QCoro::Task<> enhanceCheck(QString path, double amount, QString tempRoot);

} // namespace SelfTest
