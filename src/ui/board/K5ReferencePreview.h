// The shot's chosen reference image in the shot detail: a thumbnail decoded on a pool thread
// (oriented, at most 900 pixels on its long side, never enlarged), a spinner meanwhile, and one
// line when the file cannot be read as an image. The decoder opens only regular files without
// blocking, so a FIFO fails at once. Each new path starts a new generation; an older decode
// that ends later is dropped. Main thread only.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <optional>

class K5ReferencePreview : public QWidget {
    Q_OBJECT
  public:
    static constexpr int maxPixels = 900;

    explicit K5ReferencePreview(QWidget *parent = nullptr);

    void setPath(const QString &path);
    const QString &path() const { return m_path; }
    const std::optional<QImage> &image() const { return m_image; }
    bool failed() const { return m_failed; }
    bool loading() const { return !m_image && !m_failed; }
    static std::optional<QImage> thumbnail(const QString &path);

  signals:
    // A decode of the current path ended (image or failure).
    void settled();

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QString m_path;
    quint64 m_generation = 0;
    std::optional<QImage> m_image;
    bool m_failed = false;
    QTimer m_spin;
    int m_angle = 0;
};
