// Text in pictures, read by Tesseract 5 in the worker program lumo-k5-ocr: the engine and its
// OpenMP threads stay out of this process, one engine serves every picture of a run, and a
// stuck engine is ended by killing its process. The worker is started at the first picture
// with OMP_THREAD_LIMIT=1 (more threads made it slower and stalled it under load).
//
// recognize() blocks: one thread at a time, never the main thread. cancel() and workerId()
// from any thread.
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class TextRecognizer {
  public:
    struct Line {
        QString text;         // as read, without the line break
        float confidence = 0; // 0 to 1
        double x = 0, y = 0;  // top left, as fractions of the picture
        double width = 0, height = 0;
        bool operator==(const Line &) const = default;
    };

    struct Options {
        QString program = defaultProgram();
        // Languages wanted, in order, as BCP 47 names ("zh-Hans", "en-US"); those the data
        // folder lacks are left out, and with none left the engine's default is read.
        QStringList languages{QStringLiteral("zh-Hans"), QStringLiteral("en-US")};
        QString dataFolder; // TESSDATA_PREFIX for the worker; empty: the system's
    };

    TextRecognizer();
    explicit TextRecognizer(Options options);
    ~TextRecognizer(); // ends the worker
    TextRecognizer(const TextRecognizer &) = delete;
    TextRecognizer &operator=(const TextRecognizer &) = delete;

    // The lines read, in the engine's order; none when recognition could not run (no worker,
    // no language data, the worker died, or cancelled). A worker that died is started again
    // for the next picture.
    std::optional<QList<Line>> recognize(const QImage &image);

    // Kills the worker; this and every later recognize() gives none.
    void cancel();
    // The worker's process id while one runs, else 0.
    qint64 workerId() const;
    // The Tesseract languages the running worker loaded.
    QStringList loadedLanguages() const;

    // lumo-k5-ocr beside this program.
    static QString defaultProgram();
    // "zh-Hans" → "chi_sim", "en-US" → "eng"; empty for a language without data here.
    static QString tesseractLanguage(const QString &language);

  private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
