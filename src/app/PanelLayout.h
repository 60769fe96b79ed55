// The main window's panel sizes, shared by every tab and not stored across launches, with the
// clamps the splitters and the window apply. Sizes are logical pixels. Main thread only.
#pragma once

#include <QObject>
#include <QStringList>

#include <optional>

class PanelLayout : public QObject {
    Q_OBJECT
  public:
    static constexpr double initialLibraryWidth = 252;
    static constexpr double initialTimelineHeight = 360;
    static constexpr double minLibraryWidth = 190;
    static constexpr double maxLibraryWidth = 440;
    static constexpr double minTimelineHeight = 170;
    static constexpr double inspectorWidth = 320;

    static PanelLayout &shared();

    double libraryWidth() const { return m_libraryWidth; }
    double timelineHeight() const { return m_timelineHeight; }
    // Non-finite values are ignored.
    void setLibraryWidth(double value);
    void setTimelineHeight(double value);

    // The library splitter at pointer x, with the content area starting at areaLeft.
    static double libraryWidthFor(double pointerX, double areaLeft);
    // The timeline splitter at pointer y, with the content area ending at areaBottom and
    // `areaHeight` high.
    static double timelineHeightFor(double pointerY, double areaBottom, double areaHeight);
    // The timeline panel's height in an area `areaHeight` high.
    static double timelinePanelHeight(double areaHeight, double timelineHeight);
    // The width "--library-width <points>" asks for: none without a following argument that
    // reads wholly as a finite number.
    static std::optional<double> libraryWidthOption(const QStringList &arguments);
    // The toolbar's row for a window content this wide.
    static double toolbarWidth(double contentWidth);

  signals:
    void changed();

  private:
    double m_libraryWidth = initialLibraryWidth;
    double m_timelineHeight = initialTimelineHeight;
};
