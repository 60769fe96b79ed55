// A viewer on a real editor model, with settings and derived files in a temporary folder, and
// the mouse gestures the viewer tests drive it with.
#pragma once

#include "ScreensFolder.h"

#include "editor/EditorHost.h"
#include "editor/EditorModel.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/kit/Theme.h"
#include "ui/viewer/PreviewView.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <memory>

// Records the import panels the model asks for.
class PanelHost : public EditorHost {
  public:
    int mediaPanels = 0;
    QStringList arguments() const override { return {QStringLiteral("lumo-k5")}; }
    QStringList chooseMedia(const MediaPanel &) override {
        ++mediaPanels;
        return {};
    }
};

struct ViewerFixture {
    QTemporaryDir dir;
    PanelHost host;
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<PreviewView> view;

    // A view whose picture is 960 × 540 for a 16:9 project.
    explicit ViewerFixture(const Project &project, QSize size = {992, 632}) {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        Theme::setCurrent(AppTheme::dark);
        model = std::make_unique<EditorModel>(QString(), false, &host);
        model->setProject(project);
        view = std::make_unique<PreviewView>(*model);
        view->resize(size);
        view->show();
        QCoreApplication::processEvents();
    }
    ~ViewerFixture() {
        view.reset();
        model.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }
};

inline void sendMouse(QWidget *widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A press at `from`, moves through `path` (positions in the widget) and a release at the last.
inline void dragThrough(QWidget *widget, QPointF from, const QList<QPointF> &path) {
    sendMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (const QPointF &p : path)
        sendMouse(widget, QEvent::MouseMove, p, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, path.isEmpty() ? from : path.last(),
              Qt::NoButton);
}
