/*
 * Returns the default OCR worker beside the program when it is executable, else the build folder's
 * copy when that is executable, else the default path anyway.
 */
#include "K5OcrProgram.h"

#include "platform/vision/TextRecognizer.h"

#include <QDir>
#include <QFileInfo>

QString k5OcrProgram() {
    const QString beside = TextRecognizer::defaultProgram();
    if (QFileInfo(beside).isExecutable())
        return beside;
#ifdef LUMO_K5_BUILD_DIR
    const QString built =
        QDir(QStringLiteral(LUMO_K5_BUILD_DIR)).filePath(QStringLiteral("lumo-k5-ocr"));
    if (QFileInfo(built).isExecutable())
        return built;
#endif
    return beside;
}
