// One run of the local REA rules over a reviewed plan: the core (resources/K5REACore) runs in
// Python under bubblewrap without network, in a private work folder holding request.json and
// result.json, with six environment variables and nothing else. The plan and the reference
// are checked before and after, and the answer must echo the plan from the pinned core.
//
// Blocking: call it from a worker thread. The child is driven from the calling thread in
// 0.12 s slices; a cancel (or the time limit) stops its whole group, and the work folder is
// gone on every way out.
#pragma once

#include "k5/rea/K5REABook.h"
#include "platform/sandbox/ChildProcess.h"

#include <QDir>
#include <QString>

#include <optional>

namespace K5REABook {

inline const QString noPython = QStringLiteral(
    "未找到 Python 环境。请选择已装 NumPy/OpenCV 的 Python 3.10+，或从「分析环境」配置本地规则。");
inline const QString noCore = QStringLiteral("App 缺少固定版本的 REA 本地核心。");
inline const QString noTools =
    QStringLiteral("本地规则需要同一工具目录里的完整 ffmpeg 与 ffprobe；原生关键帧仍可导出。");
inline const QString missingDependencies = QStringLiteral(
    "本地依赖不完整，请核对 Python 3.10+、NumPy、OpenCV 与 ffmpeg/ffprobe。原生关键帧仍可导出。");
inline const QString measurementFailed =
    QStringLiteral("REA 未能完成本地画面测量，请核对视频和 ffmpeg/ffprobe。已有镜头稿仍可导出。");
inline const QString sandboxMissing =
    QStringLiteral("本地规则的沙箱未能启动：找不到 bubblewrap（/usr/bin/bwrap）。请先安装 "
                   "bubblewrap（Debian/Ubuntu："
                   "sudo apt install bubblewrap）后重试。已有镜头稿仍可导出。");

struct RunSetup {
    QString core; // the core folder; empty: the one beside the program
    QString home = QDir::homePath();
    QByteArray pathVariable = qgetenv("PATH"); // the program's own PATH
    QString temporary = QDir::tempPath();      // where the work folder is made
    std::optional<double> timeLimit;           // seconds; a run past it is stopped
    std::optional<QString> sandbox;            // bubblewrap; none: Sandbox::program()
};

// Ends the rules' child as a cancel does: SIGTERM to its group, up to 15 looks 0.1 s apart,
// SIGKILL to the group when it is still there, then the wait (ChildProcess::stop).
inline void stopProcess(ChildProcess &child) { child.stop(); }

// The core folder beside the program (resources/K5REACore, then ../share/lumo-k5/K5REACore),
// else the build's copy; empty when none holds analyze_reviewed.py.
QString coreFolder();

// The first folder holding executable ffmpeg and ffprobe: ~/.local/bin, /usr/local/bin, then
// the absolute entries of `pathVariable` in order; empty when none does.
QString toolFolder(const QString &home, const QByteArray &pathVariable);

// The findings, one per shot in plan order.
K5ReferenceOutcome<QList<K5REAFinding>>
runLocalRules(const K5ReferenceScan &scan, const QList<K5REAShot> &shots, const QString &python,
              const K5ReferenceCancelPtr &cancel = {}, const RunSetup &setup = {});

} // namespace K5REABook
