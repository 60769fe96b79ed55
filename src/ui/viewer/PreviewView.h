// The viewer of one tab: the picture sized to the project's frame at the chosen zoom (fit, or
// project pixels per device pixel), centred or scrolled when larger than the space, with the
// empty-timeline prompt, a library source frame or the mask handles over it, and the transport
// bar below. A drag on the picture moves the one selected visual clip (its offset, or a title's
// position) as a live edit that becomes one undo step on release. Main thread only.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <optional>

class EditorModel;
class EmptyViewerPrompt;
class MaskHandles;
class PreviewSurface;
class QScrollArea;
class SourceFrame;
class TransportBar;

class PreviewView : public QWidget {
    Q_OBJECT
  public:
    explicit PreviewView(EditorModel &model, QWidget *parent = nullptr);

    EditorModel &model() const { return m_model; }
    std::optional<double> zoom() const { return m_zoom; }
    void setZoom(std::optional<double> zoom);

    PreviewSurface *surface() const { return m_surface; }
    TransportBar *transport() const { return m_transport; }
    QWidget *picture() const { return m_picture; }
    QScrollArea *scrollArea() const { return m_scroll; }
    EmptyViewerPrompt *prompt() const { return m_prompt; }
    SourceFrame *sourceFrame() const { return m_sourceFrame; }
    MaskHandles *maskHandles() const { return m_mask; }
    // The picture's size in points, as laid out now.
    QSizeF pictureSize() const;
    bool scrolls() const { return m_scrolls; }
    // The main screen's device pixel ratio, 2 when there is no screen.
    static double screenPixelRatio();

    // A drag on the picture with its total translation so far, and its end.
    void dragChanged(QPointF translation);
    void dragEnded();

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    friend class PicturePad;
    void layoutPicture();
    void refreshOverlays();

    EditorModel &m_model;
    std::optional<double> m_zoom;
    QWidget *m_area;
    QScrollArea *m_scroll;
    QWidget *m_canvas;
    QWidget *m_picture;
    PreviewSurface *m_surface;
    EmptyViewerPrompt *m_prompt;
    SourceFrame *m_sourceFrame;
    MaskHandles *m_mask;
    TransportBar *m_transport;
    bool m_scrolls = false;
    std::optional<QPointF> m_moveStart;
    bool m_editX = false;
    bool m_editY = false;
};
