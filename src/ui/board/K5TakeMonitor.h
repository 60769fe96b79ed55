// The shot detail's take monitor: the header ("镜头监看", the "同步对比" switch and the take menu
// choosing the comparison take), the take player of the shown pair, and the action row under it
// (locate the shot's clip in the timeline or open the timeline, export a side-by-side film, show
// the take in the file manager). The board places the three parts in its middle column and
// hands in what it derived for the shown shot on every refresh; the player is only rebuilt when
// the pair of files changes. Main thread only.
#pragma once

#include "k5/board/K5BoardTakes.h"
#include "ui/board/K5TakePlayer.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AudioDevice;
class K5BoardModel;
class QCheckBox;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class K5TakeMonitor : public QObject {
    Q_OBJECT
  public:
    K5TakeMonitor(K5BoardModel &board, QWidget *parent,
                  std::shared_ptr<AudioDevice> device = nullptr);

    QWidget *header() const { return m_header; }
    QWidget *stage() const { return m_stage; }
    QWidget *actions() const { return m_actions; }

    // What the shot detail derived for `shot`; none when no shot is shown.
    void show(const std::optional<K5Shot> &shot, const K5BoardTakes::Detail &detail);

    // The take menu's items, made as it opens: a choice changes the board, which must not
    // clear the menu that is still delivering the choice.
    void fillMenu();

    K5TakePlayer *player() const { return m_player; }
    QCheckBox *compareSwitch() const { return m_switch; }
    QToolButton *menuButton() const { return m_menuButton; }
    QMenu *menu() const { return m_menu; }
    QPushButton *timelineButton() const { return m_timeline; }
    QToolButton *exportButton() const { return m_export; }
    QPushButton *revealButton() const { return m_reveal; }

  private:
    K5BoardModel &m_board;
    std::shared_ptr<AudioDevice> m_device;
    K5BoardTakes::Detail m_detail;
    std::optional<Clip> m_clip;
    QWidget *m_header;
    QCheckBox *m_switch;
    QToolButton *m_menuButton;
    QMenu *m_menu;
    QWidget *m_stage;
    QVBoxLayout *m_stageLayout;
    QPointer<K5TakePlayer> m_player;
    QWidget *m_actions;
    QPushButton *m_timeline;
    QToolButton *m_export;
    QPushButton *m_reveal;
};
