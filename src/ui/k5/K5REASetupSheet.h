// The setup sheet of the local REA rules ("配置 REA 本地规则"): it tells what the rules need and
// hands over the one shell command that makes lumo-k5's own Python for them, the core's setup
// script run by /bin/bash. It runs nothing itself. Main thread only.
#pragma once

#include <QDialog>

#include <optional>

class QPushButton;

class K5REASetupSheet : public QDialog {
    Q_OBJECT
  public:
    explicit K5REASetupSheet(QWidget *parent = nullptr);

    // "/bin/bash " and the script's path quoted for a POSIX shell; none without the script.
    static std::optional<QString> setupCommand();
    static std::optional<QString> setupCommand(const QString &coreFolder);
    // 'path' with every ' written '\''.
    static QString shellQuoted(const QString &text);

    // Tests: the core folder to look in (empty: the one beside the program).
    static void setCoreFolderForTesting(const QString &folder);

    void copyCommand();
    bool copied() const { return m_copied; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *doneButton() const { return m_done; }

  private:
    std::optional<QString> m_command;
    bool m_copied = false;
    QPushButton *m_copy = nullptr;
    QPushButton *m_done = nullptr;
};
